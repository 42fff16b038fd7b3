// The upload window: the edit fields that hold the upload values, the three browse
// buttons, Send, and the memo that shows the reply of the last send.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include "core/Process.h"
#include "core/SendTarget.h"
#include "core/UploadValues.h"
#include "net/HttpClient.h"
#include "window/Dialogs.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QShortcut;
class UploadError;
struct SendOutcome;

class TForm1 : public QWidget {
    Q_OBJECT

  public:
    TForm1(ProcessState& process, Dialogs& dialogs, QWidget* parent = nullptr);
    ~TForm1() override;

    // The client area holds every control below; where the screen is too small for it, it
    // scrolls inside the window.
    QScrollArea* ScrollBox1;
    QWidget* ClientArea;

    QLabel* Label1;             // "User"
    QLineEdit* Ecoduser;        // user code
    QLabel* Label3;             // "Password"
    QLineEdit* Epassword;       // password, shown as stars
    QLabel* Label2;             // "Proxy Server"
    QLineEdit* EProxyServer;    // proxy host; empty for a direct connection
    QLabel* Label6;             // "Proxy Port"
    QLineEdit* EProxyPort;      // proxy port, as text
    QLabel* Label5;             // "Host"
    QLineEdit* EHost;           // upload address (full URL)
    QPushButton* Button2;       // Send
    QPlainTextEdit* MResponse;  // the reply of the last send
    QLabel* Label7;             // "Server response"
    QPushButton* Button3;       // Exit
    QFrame* Panel1;             // holds the three file rows
    QLabel* Label4;             // "Stock"
    QLineEdit* EStock;          // stock file path
    QPushButton* Button1;       // browse for the stock file
    QLabel* Label8;             // "Deliveries"
    QLineEdit* EDelivery;       // deliveries file path
    QPushButton* Button4;       // browse for the deliveries file
    QLabel* Label9;             // "Open Order"
    QLineEdit* EOpenOrders;     // open orders file path
    QPushButton* Button5;       // browse for the open orders file
    // Under the memo: the body's bytes the other side has acknowledged, then busy while the
    // reply is awaited.
    QProgressBar* ProgressBar1;  // the send's progress
    // Above the memo, beside its label: what the send is doing, in words.
    QLabel* Label10;
    // Esc while a send is under way; enabled only then, so that Esc does nothing otherwise.
    QShortcut* Shortcut1;

    net::HttpClient IdHTTP1;  // the HTTP client of every send
    TOpenDialog OpenDialog1;  // the file dialog the three browse buttons share

    // Shows the window, all of it on its screen, with the keyboard focus in the user code.
    void FormCreate();
    void Button1Click();  // browse for the stock file
    // Starts a send off the window's thread; Send stays disabled until it has ended.
    void Button2Click();
    // Esc: stops the send under way, which then ends as a failure with its dialogs.
    void Shortcut1Activated();
    void Button3Click();  // Exit
    void Button4Click();  // browse for the deliveries file
    void Button5Click();  // browse for the open orders file

    // The upload values as the fields hold them now.
    UploadValues Values() const;
    // Where `values` go, with the proxy password kept for the run when their proxy server
    // names its user and host.
    SendTarget Target(const UploadValues& values) const;
    bool Sending() const { return sender_.joinable(); }

  signals:
    // A send has ended and its reply, status line and error box have been shown.
    void SendFinished();

  protected:
    // Closing during a send aborts it, waits for it to stop and leaves exit code 1.
    void closeEvent(QCloseEvent* event) override;
    // A new font lays the controls out again; once the window manager has framed the window,
    // the frame it really has is fitted to the screen.
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    // The parts of the constructor: the window itself, its controls, the file panel, what
    // screen readers and file drops need, and the tab order and buttons.
    void SetUpWindow();
    void CreateControls(const UploadValues& initial);
    void CreateFilePanel(const UploadValues& initial);
    void DescribeControls();
    void ConnectControls();
    // Places every control at its designed geometry in the font's dialog units.
    void LayOut();
    // Sizes and moves the window so that its frame lies on its screen's available area, as
    // near `wanted` (the frame's top-left) as it can.
    void FitToScreen(QPoint wanted);
    QMargins FrameMargins() const;
    void Browse(int filterIndex, QLineEdit* target);
    // A proxy password typed into the Proxy Server field ("USER:PASSWORD@HOST") leaves it,
    // which then shows "USER@HOST", and is kept for the run.
    void KeepProxyPassword();
    // Starts a send of the values the fields hold now.
    void StartSend();
    // Called on the sending thread; hand the newest step and count to the window's thread.
    void ReportProgress(std::uint64_t sent, std::uint64_t total);
    void ReportPhase(net::Phase phase);
    void QueueProgress();
    void ShowProgress();
    // Shows `words` in Label10, cut in the middle where they do not fit.
    void ShowProgressWords(const QString& words);
    // The memo's previous reply greyed (disabled) while a send is under way.
    void GreyMemo(bool grey);
    // An Esc that came when its send's post was not under way would stop the next one.
    void DropLateStop(const SendOutcome& outcome);
    void SendEnded(const SendOutcome& outcome, const UploadValues& values);
    // Asks for the proxy's user name and password after its `failure`; true, with them kept,
    // when given.
    bool AskProxyLogin(const SendOutcome& outcome, const UploadError& failure);
    void ShowOutcome(const SendOutcome& outcome, const UploadValues& values);
    void StopSending();

    // Each control with its designed geometry, in pixels of the 8-point font at 96 dpi.
    std::vector<std::pair<QWidget*, QRect>> designed_;
    QMargins fittedFrame_;  // the frame the window was last fitted with
    QPoint wanted_;         // and the place it was fitted near
    ProcessState& process_;
    Dialogs& dialogs_;
    // The proxy password of this run, for the user at the host it was given for.
    struct KeptProxyLogin {
        std::string user;
        std::string host;
        std::string password;
    };
    std::optional<KeptProxyLogin> proxyLogin_;
    std::thread sender_;
    bool closing_ = false;
    bool refocusSend_ = false;
    bool refocusMemo_ = false;          // the memo had the focus when the send began
    bool stopAsked_ = false;            // Esc stopped the send under way
    std::optional<SendTarget> target_;  // where the send under way, or the last, goes
    QString progressWords_;             // what Label10 says, whole
    static constexpr int kNoPhase = -1;
    std::atomic<int> phase_{kNoPhase};  // the step under way, a net::Phase
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> total_{0};
    std::atomic<bool> progressPending_{false};
};

// Bytes as the window shows them: valid UTF-8 sequences as their characters, every other
// byte as its Latin-1 character, so that no byte is lost.
QString DisplayText(std::string_view bytes);
