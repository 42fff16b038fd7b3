#include "window/uMain.h"

#include <algorithm>
#include <utility>

#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "common/PrintableText.h"
#include "core/InstalledTree.h"
#include "core/PasswordEnvironment.h"
#include "core/Process.h"
#include "core/UploadProcedure.h"
#include "window/FileDrop.h"

namespace {

constexpr int kProgressSteps = 1000;

QFont WindowFont() {
    // Where the classic dialog font is missing, the platform's sans-serif takes its place.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

template <typename T>
T* Place(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* widget = new T(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, int width, int height,
                  const char* caption) {
    auto* label = Place<QLabel>(parent, name, left, top, width, height);
    label->setText(QString::fromLatin1(caption));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The designed widths fit the classic 8-point dialog font; where a wider font stands in,
    // the label grows to its caption (as an auto-sized label does) instead of cutting it.
    label->resize(std::max(width, label->sizeHint().width()), height);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, int height,
                    const std::string& text) {
    auto* edit = Place<QLineEdit>(parent, name, left, top, width, height);
    edit->setText(DisplayText(text));
    return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, int left, int top, int width, int height,
                        const char* caption) {
    auto* button = Place<QPushButton>(parent, name, left, top, width, height);
    button->setText(QString::fromLatin1(caption));
    // No default button: Enter never presses one.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

std::string Bytes(const QLineEdit* edit) {
    return edit->text().toUtf8().toStdString();
}

QString ApplicationTitle() {
    return DisplayText(ApplicationTitleFor(ExecutablePath()));
}

}  // namespace

QString DisplayText(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    while (!bytes.empty()) {
        std::size_t length = Utf8SequenceLength(bytes);
        if (length == 0) {
            text += QChar(static_cast<unsigned char>(bytes.front()));
            length = 1;
        } else {
            text += QString::fromUtf8(bytes.data(), static_cast<qsizetype>(length));
        }
        bytes.remove_prefix(length);
    }
    return text;
}

TForm1::TForm1(ProcessState& process, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent),
      OpenDialog1(dialogs,
                  {QStringLiteral("Stock (STO*.txt)"), QStringLiteral("Delivery (DEL*.txt)"),
                   QStringLiteral("Open Order (OPE*.txt)"), QStringLiteral("Tutti i files (*)")}),
      process_(process),
      dialogs_(dialogs) {
    SetUpWindow();
    const UploadValues initial = InitialUploadValues();
    CreateControls(initial);
    CreateFilePanel(initial);
    DescribeControls();
    ConnectControls();
}

void TForm1::SetUpWindow() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Vandrel Daily Data Upload"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(WindowFont());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFixedSize(545, 527);
    move(279, 126);
}

void TForm1::CreateControls(const UploadValues& initial) {
    Label1 = MakeLabel(this, "Label1", 16, 10, 22, 13, "User");
    Ecoduser = MakeEdit(this, "Ecoduser", 16, 24, 233, 21, initial.user);
    Label3 = MakeLabel(this, "Label3", 256, 10, 46, 13, "Password");
    Epassword = MakeEdit(this, "Epassword", 256, 24, 193, 21, initial.password);
    Epassword->setEchoMode(QLineEdit::Password);
    Epassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
    Label2 = MakeLabel(this, "Label2", 16, 50, 60, 13, "Proxy Server");
    EProxyServer = MakeEdit(this, "EProxyServer", 16, 64, 233, 21, initial.proxyServer);
    Label6 = MakeLabel(this, "Label6", 256, 50, 48, 13, "Proxy Port");
    EProxyPort = MakeEdit(this, "EProxyPort", 256, 64, 65, 21, initial.proxyPort);
    Label5 = MakeLabel(this, "Label5", 16, 90, 22, 13, "Host");
    EHost = MakeEdit(this, "EHost", 16, 104, 433, 21, initial.address);
    Button2 = MakeButton(this, "Button2", 224, 280, 73, 25, "&Send");
    MResponse = Place<QPlainTextEdit>(this, "MResponse", 16, 312, 513, 177);
    MResponse->setLineWrapMode(QPlainTextEdit::NoWrap);
    MResponse->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MResponse->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MResponse->setTabChangesFocus(true);
    Label7 = MakeLabel(this, "Label7", 16, 296, 77, 13, "Server response");
    Button3 = MakeButton(this, "Button3", 224, 496, 73, 25, "&Exit");
    // The thin strip between the memo and Exit, so that every other control keeps its place.
    ProgressBar1 = Place<QProgressBar>(this, "ProgressBar1", 16, 490, 513, 5);
    ProgressBar1->setRange(0, kProgressSteps);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);
}

void TForm1::CreateFilePanel(const UploadValues& initial) {
    Panel1 = Place<QFrame>(this, "Panel1", 16, 136, 513, 137);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Label4 = MakeLabel(Panel1, "Label4", 8, 6, 28, 13, "Stock");
    EStock = MakeEdit(Panel1, "EStock", 8, 20, 465, 21, initial.stock);
    Button1 = MakeButton(Panel1, "Button1", 480, 18, 25, 25, "...");
    Label8 = MakeLabel(Panel1, "Label8", 8, 46, 46, 13, "Deliveries");
    EDelivery = MakeEdit(Panel1, "EDelivery", 8, 60, 465, 21, initial.delivery);
    Button4 = MakeButton(Panel1, "Button4", 480, 58, 25, 25, "...");
    Label9 = MakeLabel(Panel1, "Label9", 8, 86, 55, 13, "Open Order");
    EOpenOrders = MakeEdit(Panel1, "EOpenOrders", 8, 100, 465, 21, initial.openOrders);
    Button5 = MakeButton(Panel1, "Button5", 480, 98, 25, 25, "...");
    for (QPushButton* browse : {Button1, Button4, Button5}) {
        browse->setToolTip(QStringLiteral("Cerca..."));
    }
}

void TForm1::DescribeControls() {
    // For screen readers: each label names its field, each "..." button says what it
    // browses for; and a file dropped on a path field or its button sets the path.
    const std::pair<QLabel*, QWidget*> buddies[] = {
        {Label1, Ecoduser},   {Label3, Epassword}, {Label2, EProxyServer},
        {Label6, EProxyPort}, {Label5, EHost},     {Label7, MResponse},
        {Label4, EStock},     {Label8, EDelivery}, {Label9, EOpenOrders}};
    for (const auto& [label, field] : buddies) label->setBuddy(field);
    Button1->setAccessibleName(QStringLiteral("Browse for the stock file"));
    Button4->setAccessibleName(QStringLiteral("Browse for the deliveries file"));
    Button5->setAccessibleName(QStringLiteral("Browse for the open orders file"));
    new FileDrop(EStock, Button1);
    new FileDrop(EDelivery, Button4);
    new FileDrop(EOpenOrders, Button5);
}

void TForm1::ConnectControls() {
    QWidget* const tabOrder[] = {Ecoduser,  Epassword, EProxyServer, EProxyPort, EHost,
                                 Button2,   MResponse, Button3,      EStock,     Button1,
                                 EDelivery, Button4,   EOpenOrders,  Button5};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
}

TForm1::~TForm1() {
    StopSending();
}

void TForm1::FormCreate() {
    show();
    activateWindow();
    Ecoduser->setFocus(Qt::OtherFocusReason);
}

UploadValues TForm1::Values() const {
    UploadValues values;
    values.user = Bytes(Ecoduser);
    values.password = Bytes(Epassword);
    values.address = Bytes(EHost);
    values.stock = Bytes(EStock);
    values.delivery = Bytes(EDelivery);
    values.openOrders = Bytes(EOpenOrders);
    values.proxyServer = Bytes(EProxyServer);
    values.proxyPort = Bytes(EProxyPort);
    return values;
}

void TForm1::Browse(int filterIndex, QLineEdit* target) {
    OpenDialog1.FilterIndex = filterIndex;
    if (OpenDialog1.Execute(this)) target->setText(OpenDialog1.FileName);
}

void TForm1::Button1Click() {
    Browse(1, EStock);
}
void TForm1::Button4Click() {
    Browse(2, EDelivery);
}
void TForm1::Button5Click() {
    Browse(3, EOpenOrders);
}

void TForm1::Button2Click() {
    if (Sending()) return;  // sends never overlap
    UploadValues values = Values();
    try {
        // A proxy server "USER@HOST" takes its password from where batch mode finds it.
        values.proxyPassword = ProxyPasswordFor(values.proxyServer,
                                                PasswordEnvironment::OfThisProcess(kProxyPassword));
    } catch (const UploadError& failure) {
        dialogs_.ShowError(this, ApplicationTitle(),
                           DisplayText(ErrorBoxText(Masked(failure, values).what())));
        return;
    }
    refocusSend_ = Button2->hasFocus();
    Button2->setEnabled(false);
    ProgressBar1->setRange(0, kProgressSteps);
    ProgressBar1->setValue(0);
    SendOutcome refused;
    refused.failure = FailureThrownBy([&] {
        sender_ = std::thread([this, values] {
            SendOutcome outcome = SendUpload(
                values, IdHTTP1, process_.LogFileName, ReplyShown::InMemo,
                [this](std::uint64_t sent, std::uint64_t total) { ReportProgress(sent, total); });
            RecordWindowVerdict(process_, outcome);
            QMetaObject::invokeMethod(
                this, [this, outcome = std::move(outcome)] { SendEnded(outcome); },
                Qt::QueuedConnection);
        });
    });
    // A thread the system refused ends the send as a failure of the send would.
    if (refused.failure) {
        RecordWindowVerdict(process_, refused);
        SendEnded(refused);
    }
}

void TForm1::ReportProgress(std::uint64_t sent, std::uint64_t total) {
    sent_ = sent;
    total_ = total;
    // At most one update waits in the window's queue; it shows the newest count.
    if (!progressPending_.exchange(true)) {
        QMetaObject::invokeMethod(
            this, [this] { ShowProgress(); }, Qt::QueuedConnection);
    }
}

void TForm1::ShowProgress() {
    progressPending_ = false;
    const std::uint64_t sent = sent_, total = total_;
    if (total > 0 && sent >= total) {
        ProgressBar1->setRange(0, 0);  // the body is out: busy until the reply has come
    } else if (total > 0) {
        ProgressBar1->setRange(0, kProgressSteps);
        ProgressBar1->setValue(static_cast<int>(sent * kProgressSteps / total));
    }
}

void TForm1::SendEnded(const SendOutcome& outcome) {
    if (sender_.joinable()) sender_.join();
    ProgressBar1->setRange(0, kProgressSteps);
    ProgressBar1->setValue(0);
    if (closing_) return;
    const QString title = ApplicationTitle();
    if (outcome.Logged()) {
        MResponse->setPlainText(DisplayText(outcome.memoText));
        dialogs_.ShowStatus(this, title, DisplayText(PrintableText(outcome.statusLine)));
    }
    // A failure of the closing steps takes the place of the send's own.
    const std::optional<UploadError>& failure =
        outcome.logFailure ? outcome.logFailure : outcome.failure;
    if (failure) dialogs_.ShowError(this, title, DisplayText(ErrorBoxText(failure->what())));
    Button2->setEnabled(true);
    if (refocusSend_) Button2->setFocus(Qt::OtherFocusReason);
    emit SendFinished();
}

void TForm1::StopSending() {
    if (!Sending()) return;
    IdHTTP1.Abort();
    sender_.join();
    process_.ExitCode = 1;
}

void TForm1::Button3Click() {
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (Sending()) {
        closing_ = true;
        StopSending();
    }
    event->accept();
}
