#include "window/uMain.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include "common/PrintableText.h"
#include "core/InstalledTree.h"
#include "core/Process.h"
#include "core/ProxyServer.h"
#include "core/UploadProcedure.h"
#include "net/Url.h"
#include "window/FileDrop.h"
#include "window/WindowGeometry.h"
#include "window/WindowMessages.h"

namespace {

constexpr int kProgressSteps = 1000;
constexpr QSize kClientSize(545, 527);
constexpr QPoint kDesignedPosition(279, 126);

QFont WindowFont() {
    // Where the classic dialog font is missing, the platform's sans-serif takes its place.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

using Designed = std::vector<std::pair<QWidget*, QRect>>;

template <typename T>
T* Place(Designed& designed, QWidget* parent, const char* name, const QRect& geometry) {
    auto* widget = new T(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    designed.emplace_back(widget, geometry);
    return widget;
}

// The caption's "&" marks its access key: Alt and that letter moves to the label's field.
QLabel* MakeLabel(Designed& designed, QWidget* parent, const char* name, const QRect& geometry,
                  const char* caption) {
    auto* label = Place<QLabel>(designed, parent, name, geometry);
    label->setText(QString::fromLatin1(caption));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLineEdit* MakeEdit(Designed& designed, QWidget* parent, const char* name, const QRect& geometry,
                    const std::string& text) {
    auto* edit = Place<QLineEdit>(designed, parent, name, geometry);
    edit->setText(DisplayText(text));
    return edit;
}

QPushButton* MakeButton(Designed& designed, QWidget* parent, const char* name,
                        const QRect& geometry, const char* caption) {
    auto* button = Place<QPushButton>(designed, parent, name, geometry);
    button->setText(QString::fromLatin1(caption));
    // No default button: Enter never presses one.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// An Alt+letter that no access key takes would type its letter into the field, as though
// Alt were not held: it is dropped instead.
class AltKeysTypeNothing : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const Qt::KeyboardModifiers held = key->modifiers();
            // Ctrl+Alt is AltGr on some systems, which does type characters.
            if ((held & Qt::AltModifier) && !(held & Qt::ControlModifier) && !key->text().isEmpty())
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The field's text as UTF-8, the form in which the upload values carry it.
std::string Bytes(const QLineEdit* edit) {
    return edit->text().toUtf8().toStdString();
}

QString ApplicationTitle() {
    return DisplayText(ApplicationTitleFor(ExecutablePath()));
}

}  // namespace

// Takes one sequence or one stray byte per turn. The bytes 41 E9 42 give "A", then é for E9, which
// has no continuation byte after it, then "B"; the valid pair C3 A9 also gives é, as one
// character.
QString DisplayText(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    while (!bytes.empty()) {
        std::size_t length = Utf8SequenceLength(bytes);
        if (length == 0) {
            // Plain char may be signed, which would turn E9 into a negative number; the cast keeps
            // it at 233. A length of 1 then makes sure the loop moves on.
            text += QChar(static_cast<unsigned char>(bytes.front()));
            length = 1;
        } else {
            text += QString::fromUtf8(bytes.data(), static_cast<qsizetype>(length));
        }
        bytes.remove_prefix(length);
    }
    return text;
}

// The order of the steps matters. SetUpWindow sets the font first, because the labels inherit it
// and measure their captions with it. The control pointers have no value until the two Create
// steps have run, and the last two steps use them from both. The first three filters stand in the
// order of the indexes 1 to 3 that the browse buttons pass.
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
    ClientArea = new QWidget;
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    ClientArea->setBackgroundRole(QPalette::Button);
    ClientArea->setFixedSize(kClientSize);
    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setFocusPolicy(Qt::NoFocus);
    ScrollBox1->setBackgroundRole(QPalette::Button);
    ScrollBox1->setWidget(ClientArea);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(ScrollBox1);
    setFixedSize(kClientSize);
    move(kDesignedPosition);
}

void TForm1::CreateControls(const UploadValues& initial) {
    QWidget* const client = ClientArea;
    Designed& d = designed_;
    Label1 = MakeLabel(d, client, "Label1", {16, 10, 22, 13}, "&User");
    Ecoduser = MakeEdit(d, client, "Ecoduser", {16, 24, 233, 21}, initial.user);
    Label3 = MakeLabel(d, client, "Label3", {256, 10, 46, 13}, "&Password");
    Epassword = MakeEdit(d, client, "Epassword", {256, 24, 193, 21}, initial.password);
    Epassword->setEchoMode(QLineEdit::Password);
    Epassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
    Label2 = MakeLabel(d, client, "Label2", {16, 50, 60, 13}, "P&roxy Server");
    EProxyServer = MakeEdit(d, client, "EProxyServer", {16, 64, 233, 21}, initial.proxyServer);
    Label6 = MakeLabel(d, client, "Label6", {256, 50, 48, 13}, "Proxy Por&t");
    EProxyPort = MakeEdit(d, client, "EProxyPort", {256, 64, 65, 21}, initial.proxyPort);
    Label5 = MakeLabel(d, client, "Label5", {16, 90, 22, 13}, "&Host");
    EHost = MakeEdit(d, client, "EHost", {16, 104, 433, 21}, initial.address);
    Button2 = MakeButton(d, client, "Button2", {224, 280, 73, 25}, "&Send");
    MResponse = Place<QPlainTextEdit>(d, client, "MResponse", {16, 312, 513, 177});
    MResponse->setLineWrapMode(QPlainTextEdit::NoWrap);
    MResponse->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MResponse->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MResponse->setTabChangesFocus(true);
    Label7 = MakeLabel(d, client, "Label7", {16, 296, 77, 13}, "Ser&ver response");
    Button3 = MakeButton(d, client, "Button3", {224, 496, 73, 25}, "&Exit");
    // The thin strip between the memo and Exit, so that every other control keeps its place.
    ProgressBar1 = Place<QProgressBar>(d, client, "ProgressBar1", {16, 490, 513, 5});
    ProgressBar1->setRange(0, kProgressSteps);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);
    // Right of the memo's label, as wide as the memo leaves: the words end where the memo does.
    Label10 = MakeLabel(d, client, "Label10", {120, 296, 409, 13}, "");
    Label10->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Label10->setTextFormat(Qt::PlainText);
    Shortcut1 = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    Shortcut1->setObjectName(QStringLiteral("Shortcut1"));
    Shortcut1->setContext(Qt::WindowShortcut);
    Shortcut1->setEnabled(false);
}

void TForm1::CreateFilePanel(const UploadValues& initial) {
    Designed& d = designed_;
    Panel1 = Place<QFrame>(d, ClientArea, "Panel1", {16, 136, 513, 137});
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Label4 = MakeLabel(d, Panel1, "Label4", {8, 6, 28, 13}, "Stoc&k");
    EStock = MakeEdit(d, Panel1, "EStock", {8, 20, 465, 21}, initial.stock);
    Button1 = MakeButton(d, Panel1, "Button1", {480, 18, 25, 25}, "...");
    Label8 = MakeLabel(d, Panel1, "Label8", {8, 46, 46, 13}, "&Deliveries");
    EDelivery = MakeEdit(d, Panel1, "EDelivery", {8, 60, 465, 21}, initial.delivery);
    Button4 = MakeButton(d, Panel1, "Button4", {480, 58, 25, 25}, "...");
    Label9 = MakeLabel(d, Panel1, "Label9", {8, 86, 55, 13}, "&Open Order");
    EOpenOrders = MakeEdit(d, Panel1, "EOpenOrders", {8, 100, 465, 21}, initial.openOrders);
    Button5 = MakeButton(d, Panel1, "Button5", {480, 98, 25, 25}, "...");
    for (QPushButton* browse : {Button1, Button4, Button5}) {
        browse->setToolTip(QStringLiteral("Cerca..."));
    }
}

void TForm1::DescribeControls() {
    // For screen readers: each label names its field, each "..." button says what it
    // browses for, and the bar and the panel say what they are.
    const std::pair<QLabel*, QWidget*> buddies[] = {
        {Label1, Ecoduser},   {Label3, Epassword}, {Label2, EProxyServer},
        {Label6, EProxyPort}, {Label5, EHost},     {Label7, MResponse},
        {Label4, EStock},     {Label8, EDelivery}, {Label9, EOpenOrders}};
    for (const auto& [label, field] : buddies) label->setBuddy(field);
    Button1->setAccessibleName(QStringLiteral("Browse for the stock file"));
    Button4->setAccessibleName(QStringLiteral("Browse for the deliveries file"));
    Button5->setAccessibleName(QStringLiteral("Browse for the open orders file"));
    ProgressBar1->setAccessibleName(QStringLiteral("Upload progress"));
    ProgressBar1->setAccessibleDescription(QStringLiteral(
        "The part of the upload the other side has received; busy while the reply is awaited"));
    Label10->setAccessibleName(QStringLiteral("Upload step"));
    Panel1->setAccessibleName(QStringLiteral("Daily files"));
    Panel1->setAccessibleDescription(
        QStringLiteral("The stock, deliveries and open orders files to send"));
    // Files dropped on the path fields set their paths; the other fields take none.
    new FileDrop({EStock, EDelivery, EOpenOrders}, {Button1, Button4, Button5},
                 {Ecoduser, Epassword, EProxyServer, EProxyPort, EHost, MResponse->viewport()},
                 this);
    auto* altKeys = new AltKeysTypeNothing(this);
    QWidget* const fields[] = {Ecoduser,  Epassword, EProxyServer, EProxyPort, EHost,
                               MResponse, EStock,    EDelivery,    EOpenOrders};
    for (QWidget* field : fields) field->installEventFilter(altKeys);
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
    connect(Shortcut1, &QShortcut::activated, this, &TForm1::Shortcut1Activated);
    connect(EProxyServer, &QLineEdit::editingFinished, this, &TForm1::KeepProxyPassword);
    // A control that takes the focus (by Tab, an access key or a click) scrolls into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != nullptr && ClientArea->isAncestorOf(now)) ScrollBox1->ensureWidgetVisible(now);
    });
}

void TForm1::LayOut() {
    const DialogUnits units = DialogUnits::Of(font(), ClientArea);
    for (const auto& [widget, designed] : designed_) {
        QRect geometry = units.Scaled(designed);
        // A label grows to its caption (as an auto-sized label does) instead of cutting it;
        // the words of a send keep their width and are cut to it.
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            QSize hint = label->sizeHint();
            if (label == Label10) hint.setWidth(0);
            geometry.setSize(geometry.size().expandedTo(hint));
        }
        widget->setGeometry(geometry);
    }
    ClientArea->setFixedSize(units.Scaled(kClientSize));
    ShowProgressWords(progressWords_);
}

QMargins TForm1::FrameMargins() const {
    if (const QWindow* window = windowHandle(); window != nullptr && isVisible()) {
        const QMargins framed = window->frameMargins();
        if (!framed.isNull()) return framed;
    }
    // Not framed yet: a title bar and borders as the style draws them. Once the window
    // manager has framed the window, moveEvent fits the frame it really has.
    const int border = style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    const int title =
        std::max(style()->pixelMetric(QStyle::PM_TitleBarHeight), fontMetrics().height() * 2);
    return {border, title + border, border, border};
}

void TForm1::FitToScreen(QPoint wanted) {
    QScreen* on = QGuiApplication::screenAt(wanted);
    if (on == nullptr) on = screen();
    wanted_ = wanted;
    fittedFrame_ = FrameMargins();
    const WindowFit fit =
        FitOnScreen(ClientArea->size(), wanted, on->availableGeometry(), fittedFrame_,
                    style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ScrollBox1));
    setFixedSize(fit.client);
    move(fit.topLeft);
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange && !designed_.empty()) {
        LayOut();
        FitToScreen(pos());
    }
}

void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible() && FrameMargins() != fittedFrame_) FitToScreen(wanted_);
}

TForm1::~TForm1() {
    StopSending();
    // The controls go after this object's own part is gone, and a field losing the focus then
    // would call into it.
    disconnect(EProxyServer, nullptr, this, nullptr);
    disconnect(qApp, nullptr, this, nullptr);
}

void TForm1::FormCreate() {
    LayOut();
    FitToScreen(kDesignedPosition);
    show();
    if (FrameMargins() != fittedFrame_) FitToScreen(wanted_);
    // On a screen of another resolution the font, and with it the layout, changes.
    connect(windowHandle(), &QWindow::screenChanged, this, [this] {
        LayOut();
        FitToScreen(pos());
    });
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

SendTarget TForm1::Target(const UploadValues& values) const {
    return SendTarget(values, [this](const ProxyServerParts& parts) -> std::optional<std::string> {
        if (proxyLogin_ && parts.user == proxyLogin_->user && parts.host == proxyLogin_->host)
            return proxyLogin_->password;
        return std::nullopt;
    });
}

// The three buttons share one dialog, so a browse starts at the file last confirmed through any of
// them, whatever its own field holds. Cancelling leaves the field as it was.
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

void TForm1::KeepProxyPassword() {
    const ProxyServerWithoutPassword taken = TakePasswordOut(Bytes(EProxyServer));
    if (!taken.named.password) return;
    proxyLogin_ =
        KeptProxyLogin{taken.named.user.value_or(""), taken.named.host, *taken.named.password};
    // setText also clears the field's undo history, which would bring the password back.
    EProxyServer->setText(DisplayText(taken.text));
}

void TForm1::Button2Click() {
    if (Sending()) return;  // sends never overlap
    KeepProxyPassword();
    refocusSend_ = Button2->hasFocus();
    StartSend();
}

void TForm1::StartSend() {
    const UploadValues values = Values();
    const SendTarget& target = target_.emplace(Target(values));
    stopAsked_ = false;
    // Send leaves the focus to the window too, not to the next control (the memo, Exit).
    if (Button2->hasFocus()) Button2->clearFocus();
    Button2->setEnabled(false);
    ProgressBar1->setRange(0, kProgressSteps);
    ProgressBar1->setValue(0);
    phase_ = kNoPhase;
    ShowProgressWords({});
    GreyMemo(true);
    Shortcut1->setEnabled(true);
    SendOutcome refused;
    refused.failure = FailureThrownBy([&] {
        sender_ = std::thread([this, values, target] {
            SendOutcome outcome = SendUpload(
                values, target, IdHTTP1, process_.LogFileName, ReplyShown::InMemo,
                [this](std::uint64_t sent, std::uint64_t total) { ReportProgress(sent, total); },
                Digests::None, [this](net::Phase phase) { ReportPhase(phase); });
            QMetaObject::invokeMethod(
                this, [this, outcome = std::move(outcome), values] { SendEnded(outcome, values); },
                Qt::QueuedConnection);
        });
    });
    // A thread the system refused ends the send as a failure of the send would.
    if (refused.failure) SendEnded(refused, values);
}

void TForm1::ReportProgress(std::uint64_t sent, std::uint64_t total) {
    sent_ = sent;
    total_ = total;
    QueueProgress();
}

void TForm1::ReportPhase(net::Phase phase) {
    // Each sending of the body counts it from its start.
    if (phase == net::Phase::Send) sent_ = total_ = 0;
    phase_ = static_cast<int>(phase);
    QueueProgress();
}

void TForm1::QueueProgress() {
    // At most one update waits in the window's queue; it shows the newest step and count.
    if (!progressPending_.exchange(true)) {
        QMetaObject::invokeMethod(
            this, [this] { ShowProgress(); }, Qt::QueuedConnection);
    }
}

void TForm1::ShowProgress() {
    progressPending_ = false;
    if (!Sending()) return;  // an update that came after the send's end
    const int step = phase_;
    const std::uint64_t sent = sent_, total = total_;
    const std::optional<net::Phase> phase =
        step == kNoPhase ? std::nullopt : std::optional(static_cast<net::Phase>(step));
    if (phase == net::Phase::Reply || (total > 0 && sent >= total)) {
        ProgressBar1->setRange(0, 0);  // the body is out: busy until the reply has come
    } else if (total > 0) {
        ProgressBar1->setRange(0, kProgressSteps);
        ProgressBar1->setValue(static_cast<int>(sent * kProgressSteps / total));
    }
    ShowProgressWords(DisplayText(ProgressWords(target_->Route(), phase, sent, total)));
}

void TForm1::ShowProgressWords(const QString& words) {
    progressWords_ = words;
    Label10->setText(Label10->fontMetrics().elidedText(words, Qt::ElideMiddle, Label10->width()));
    Label10->setToolTip(words);
}

void TForm1::GreyMemo(bool grey) {
    // Disabled, not repainted in a palette of its own: each new palette would leave the style's
    // cached pictures of the memo behind, send after send.
    if (grey && MResponse->hasFocus()) {
        // The focus would move on to Exit; it waits on the window instead, where Esc still
        // reaches the send, and comes back once the send has ended.
        refocusMemo_ = true;
        MResponse->clearFocus();
    }
    MResponse->setEnabled(!grey);
}

void TForm1::Shortcut1Activated() {
    // One stop per send: a second could come after the first had ended the post.
    if (!Sending() || stopAsked_) return;
    stopAsked_ = true;
    IdHTTP1.Abort();
}

void TForm1::DropLateStop(const SendOutcome& outcome) {
    if (!stopAsked_ || (outcome.failure && outcome.failure->Kind() == FailureKind::Aborted)) return;
    // The stop found no post under way (the send had failed before it, or its post had ended),
    // and the client would keep it for the next one; the sender thread has ended by now.
    IdHTTP1.WithdrawAbort();
}

void TForm1::SendEnded(const SendOutcome& outcome, const UploadValues& values) {
    if (sender_.joinable()) sender_.join();
    Shortcut1->setEnabled(false);
    DropLateStop(outcome);
    ProgressBar1->setRange(0, kProgressSteps);
    ProgressBar1->setValue(0);
    ShowProgressWords({});
    GreyMemo(false);
    if (closing_) return;
    if (outcome.Logged()) MResponse->setPlainText(DisplayText(outcome.memoText));
    // A proxy that wants a user name and password gets them asked for, and the same send goes
    // again: its verdict is that of the send that ends.
    if (outcome.failure && !outcome.logFailure && AsksForProxyLogin(*outcome.failure) &&
        AskProxyLogin(outcome, *outcome.failure)) {
        StartSend();
        return;
    }
    RecordWindowVerdict(process_, outcome);
    ShowOutcome(outcome, values);
    emit SendFinished();
}

void TForm1::ShowOutcome(const SendOutcome& outcome, const UploadValues& values) {
    const QString title = ApplicationTitle();
    if (outcome.Logged()) {
        const StatusWords status = StatusDialogWords(outcome);
        dialogs_.ShowStatus(this, title, DisplayText(status.text),
                            status.stop ? StatusIcon::Stop : StatusIcon::None);
    }
    // A failure of the closing steps takes the place of the send's own.
    const std::optional<UploadError>& failure =
        outcome.logFailure ? outcome.logFailure : outcome.failure;
    QWidget* focus = nullptr;
    if (refocusSend_)
        focus = Button2;
    else if (refocusMemo_)
        focus = MResponse;
    refocusMemo_ = false;
    if (failure) {
        const ErrorWords error = ErrorBoxWords(values, outcome, *failure);
        dialogs_.ShowError(this, title, DisplayText(error.text));
        const std::pair<FaultField, QWidget*> fields[] = {{FaultField::ProxyServer, EProxyServer},
                                                          {FaultField::ProxyPort, EProxyPort},
                                                          {FaultField::Host, EHost},
                                                          {FaultField::Stock, EStock},
                                                          {FaultField::Deliveries, EDelivery},
                                                          {FaultField::OpenOrders, EOpenOrders}};
        for (const auto& [field, widget] : fields)
            if (field == error.field) focus = widget;
    }
    // Send must be enabled again before it can take the focus back.
    Button2->setEnabled(true);
    if (focus != nullptr) focus->setFocus(Qt::OtherFocusReason);
}

bool TForm1::AskProxyLogin(const SendOutcome& outcome, const UploadError& failure) {
    const ProxyServerParts& parts = target_->ProxyServer();
    const std::optional<ProxyLogin> login = dialogs_.AskProxyLogin(
        this, ApplicationTitle(), DisplayText(ProxyLoginQuestion(outcome.route, failure)),
        DisplayText(parts.user.value_or("")));
    if (!login) return false;
    const std::string user = login->user.toUtf8().toStdString();
    EProxyServer->setText(DisplayText(WithProxyUser(Bytes(EProxyServer), user)));
    proxyLogin_ = KeptProxyLogin{user, parts.host, login->password.toUtf8().toStdString()};
    return true;
}

// Does nothing when no send is running, so the destructor can call it after closeEvent already
// has.
void TForm1::StopSending() {
    if (!Sending()) return;
    // Aborting comes first; otherwise the join would hold the window until the request ended by
    // itself.
    IdHTTP1.Abort();
    sender_.join();
    // Set after the join, so that it replaces whatever verdict the thread recorded on its way out.
    process_.ExitCode = 1;
}

void TForm1::Button3Click() {
    // Goes through closeEvent, so Exit and the title bar's close button treat a running send
    // alike.
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (Sending()) {
        // Stays set for the SendEnded call that the stopped thread has queued, which may still be
        // delivered after this event.
        closing_ = true;
        StopSending();
    }
    event->accept();
}
