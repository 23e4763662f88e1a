#pragma once
// The progress dialog of an automatic import (template 129): a small tool
// window at the bottom right of the screen's work area, a dark gradient
// with white texts, dragged by any point.  Questions are answered OK
// without asking.

#include "importer/ui/NkiProgressDialog.h"

class NkiImportProgressDlg final : public NkiProgressDialog
{
public:
    // Given no parent: the automatic dialog belongs to no window.
    explicit NkiImportProgressDlg(QWidget* parent = nullptr);
    ~NkiImportProgressDlg() override;

    // Where the window goes on `workArea`: its bottom right corner on the
    // area's, at its own size.
    static QPoint PlaceAtBottomRight(const QRect& workArea, const QSize& size);

protected:
    void SetItemText(QLabel* control, const QString& text) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};
