// The upload window: the edit fields that hold the upload values, the three browse
// buttons, Send, and the memo that shows the reply of the last send.
#pragma once

#include <string_view>

#include <QString>
#include <QWidget>

#include "app/Dialogs.h"
#include "app/UploadValues.h"
#include "net/HttpClient.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TForm1 : public QWidget {
    Q_OBJECT

  public:
    explicit TForm1(Dialogs& dialogs, QWidget* parent = nullptr);

    QLabel* Label1;
    QLineEdit* Ecoduser;
    QLabel* Label3;
    QLineEdit* Epassword;
    QLabel* Label2;
    QLineEdit* EProxyServer;
    QLabel* Label6;
    QLineEdit* EProxyPort;
    QLabel* Label5;
    QLineEdit* EHost;
    QPushButton* Button2;
    QPlainTextEdit* MResponse;
    QLabel* Label7;
    QPushButton* Button3;
    QFrame* Panel1;
    QLabel* Label4;
    QLineEdit* EStock;
    QPushButton* Button1;
    QLabel* Label8;
    QLineEdit* EDelivery;
    QPushButton* Button4;
    QLabel* Label9;
    QLineEdit* EOpenOrders;
    QPushButton* Button5;

    net::HttpClient IdHTTP1;
    TOpenDialog OpenDialog1;

    // Shows the window with the keyboard focus in the user code.
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();

    // The upload values as the fields hold them now.
    UploadValues Values() const;

  private:
    void Browse(int filterIndex, QLineEdit* target);

    Dialogs& dialogs_;
};

// Bytes as the window shows them: valid UTF-8 sequences as their characters, every other
// byte as its Latin-1 character, so that no byte is lost.
QString DisplayText(std::string_view bytes);
