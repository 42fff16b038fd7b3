// What the window tests read off the form, the same on every platform they run on.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "window/uMain.h"

// The object name of the widget that has the focus; empty when none has.
inline QString FocusName() {
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr ? focus->objectName() : QString();
}

// The texts of the eight fields, in the order of the upload values.
inline QStringList FieldTexts(const TForm1& form) {
    QStringList texts;
    for (QLineEdit* e : {form.Ecoduser, form.Epassword, form.EProxyServer, form.EProxyPort,
                         form.EHost, form.EStock, form.EDelivery, form.EOpenOrders})
        texts << e->text();
    return texts;
}
