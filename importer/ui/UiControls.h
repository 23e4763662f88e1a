#pragma once
// Controls carry their id as object name, so code and tests find them by the
// id the dialogs are specified with: "1003", and "ok" / "cancel" for IDOK and
// IDCANCEL.

#include <QPushButton>
#include <QString>
#include <QWidget>

inline QString UiControlName(int id)
{
    if (id == 1)
        return QStringLiteral("ok");
    if (id == 2)
        return QStringLiteral("cancel");
    return QString::number(id);
}

inline void UiSetControlId(QWidget* control, int id)
{
    control->setObjectName(UiControlName(id));
}

// The dialog's control with that id, or null.
template <typename T = QWidget>
T* UiFindControl(const QWidget* dialog, int id)
{
    return dialog->findChild<T*>(UiControlName(id));
}

// A push button that Enter never presses: the dialogs keep Enter from
// ending them, which a default or auto-default button would defeat.
inline QPushButton* UiMakeButton(QWidget* parent, int id, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    UiSetControlId(button, id);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}
