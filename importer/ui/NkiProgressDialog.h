#pragma once
// The part both progress dialogs share: the controls, the window messages,
// the texts, the thumbnail frame and Cancel.  A dialog ends only when the
// run has ended (WM_IMPORTER_FINISHED): Cancel, Escape, Enter and closing
// the window never end it, because the import thread and its question may
// still be waiting for the dialog.

#include "importer/ui/NkiProgressObserver.h"
#include "importer/ui/UiMessagePort.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class QProgressBar;
class QVBoxLayout;
class VfDCFImportTaskManager;
class QPushButton;

// The frame the thumbnail is painted in, centred, at the picture's own size.
class NkiThumbnailFrame final : public QFrame
{
public:
    NkiThumbnailFrame(const NkiProgressObserver& observer, QWidget* parent);
    // Fixes the frame's size; the box is what lies inside its border.
    void SetFixedBox(int width, int height);
    // Any thread.
    XpSize BoxSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void StoreBox();

    const NkiProgressObserver& m_observer;
    std::atomic<int> m_boxWidth{0};
    std::atomic<int> m_boxHeight{0};
};

// A label that shows a path shortened in the middle to its width, or a
// sentence shortened at its end.
class NkiPathLabel final : public QLabel
{
public:
    explicit NkiPathLabel(QWidget* parent);
    void SetFullText(const QString& text, Qt::TextElideMode mode = Qt::ElideMiddle);
    const QString& FullText() const { return m_full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();
    QString m_full;
    Qt::TextElideMode m_mode = Qt::ElideMiddle;
};

class NkiProgressDialog : public QDialog, public NkiProgressObserver
{
public:
    // The ids of one template's controls.
    struct ControlIds
    {
        int progressBar;
        int folder;
        int minutesLeft;
        int percent;
        int thumbnail;
    };

    ~NkiProgressDialog() override;

    // Runs the dialog until the run has ended; 1 then.
    int DoModal();

    // The task manager whose run Cancel asks to stop.
    void SetTaskManager(VfDCFImportTaskManager* manager) { m_taskManager = manager; }

    void UpdateTexts() override;
    void PostUpdate() override;
    void PostFinished() override;
    XpSize GetThumbnailBoxSize() override;
    void InvalidatePicture() override;
    // Queues a repaint of one control; any thread while the dialog lives.
    void InvalidateItem(int id);

    // IDCANCEL: disables Cancel, cancels the view and asks the run to stop.
    // The dialog stays until the run has ended.
    void ProgressDlgOnCancel();
    void reject() override;

protected:
    NkiProgressDialog(uint32_t templateId, const ControlIds& ids, QWidget* parent, Qt::WindowFlags flags);

    // The dialog's window messages, on the user-interface thread.
    virtual intptr_t ProgressDlgWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam);
    // Sets a text control's text.
    virtual void SetItemText(QLabel* control, const QString& text);
    // The rows both layouts end with: the percentage and the minutes left,
    // then Cancel at the right, below the texts in `texts`.
    void AddNumbersAndCancel(QVBoxLayout* texts);
    // First step of a dialog's destructor: sends answer "did not run" from
    // now on, then no thread calls into the dialog any more.
    void CloseAndStopObserving();

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    const uint32_t m_templateId;
    const ControlIds m_ids;
    std::shared_ptr<UiMessagePort> m_port;
    QProgressBar* m_progressBar = nullptr;
    NkiPathLabel* m_folder = nullptr;
    QLabel* m_minutesLeft = nullptr;
    QLabel* m_percent = nullptr;
    NkiThumbnailFrame* m_thumbnail = nullptr;
    QPushButton* m_cancel = nullptr;

private:
    VfDCFImportTaskManager* m_taskManager = nullptr;
    bool m_initialised = false;
};

// The importer's numbered text for display.
QString NkiStringText(uint32_t id);
