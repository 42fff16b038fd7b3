// The upload window: the edit fields that hold the upload values, the three browse
// buttons, Send, and the memo that shows the reply of the last send.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>

#include <QString>
#include <QWidget>

#include "core/Process.h"
#include "core/UploadValues.h"
#include "net/HttpClient.h"
#include "window/Dialogs.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
struct SendResult;

class TForm1 : public QWidget {
    Q_OBJECT

  public:
    TForm1(ProcessState& process, Dialogs& dialogs, QWidget* parent = nullptr);
    ~TForm1() override;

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
    // Under the memo: the body's bytes sent so far, then busy while the reply is awaited.
    QProgressBar* ProgressBar1;

    net::HttpClient IdHTTP1;
    TOpenDialog OpenDialog1;

    // Shows the window with the keyboard focus in the user code.
    void FormCreate();
    void Button1Click();
    // Starts a send off the window's thread; Send stays disabled until it has ended.
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();

    // The upload values as the fields hold them now.
    UploadValues Values() const;
    bool Sending() const { return sender_.joinable(); }

  signals:
    // A send has ended and its reply, status line and error box have been shown.
    void SendFinished();

  protected:
    // Closing during a send aborts it, waits for it to stop and leaves exit code 1.
    void closeEvent(QCloseEvent* event) override;

  private:
    void Browse(int filterIndex, QLineEdit* target);
    // Called on the sending thread; hands the newest count to the window's thread.
    void ReportProgress(std::uint64_t sent, std::uint64_t total);
    void ShowProgress();
    void SendEnded(const SendResult& result);
    void StopSending();

    ProcessState& process_;
    Dialogs& dialogs_;
    std::thread sender_;
    bool closing_ = false;
    bool refocusSend_ = false;
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> total_{0};
    std::atomic<bool> progressPending_{false};
};

// Bytes as the window shows them: valid UTF-8 sequences as their characters, every other
// byte as its Latin-1 character, so that no byte is lost.
QString DisplayText(std::string_view bytes);
