#pragma once
// The progress dialog of an interactive import (template 132), owned by the
// program's parent window.  It asks the question before the sources are
// deleted.

#include "importer/ui/NkiProgressDialog.h"

class DlgModalProgress final : public NkiProgressDialog
{
public:
    explicit DlgModalProgress(QWidget* parent = nullptr);
    ~DlgModalProgress() override;

    // A question goes to the user on the user-interface thread, and the
    // dispatcher waits for the answer; anything else as for every observer.
    // A dialog that is closing does not ask, and the question is answered
    // Cancel by the notification manager.
    void OnNotify(XpSharedPtr<XfNotification> notification) override;

protected:
    intptr_t ProgressDlgWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

private:
    // The removal question: OK replies 1; Cancel or closing the box, 2.
    intptr_t OnAskUser(const XpSharedPtr<XfNotification>& notification);
};
