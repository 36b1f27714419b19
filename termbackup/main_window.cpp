/*
 * TForm1 builds the tool's window from the form table and serves as the TermbackupView that
 * TermbackupPresenter drives. The constructor places every widget by name, chains the tab order,
 * then creates the presenter over itself and the owned control, connects each click slot to the
 * presenter's handler and calls FormCreate, so the widgets must exist before the presenter. The
 * view methods map a Field to its line edit and a Dialog to its file dialog, and they send status
 * lines both to StatusLog and to standard output. Progress repaints are spaced by last_redraw_,
 * which Redraw restarts.
 */
#include "termbackup/main_window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

#include "platform/qt_ui.h"

namespace qv::term {

using platform::qt::Q;

namespace {

// A small picture for the buttons that carry one.
QIcon Picture(QColor color, const QString& mark) {
    // Filled transparent so the corners outside the rounded square show what lies beneath the
    // icon.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(color.darker());
    // Inset by one pixel so the darker outline stroke stays inside the 16 by 16 pixmap.
    p.drawRoundedRect(1, 1, 14, 14, 3, 3);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(10);
    font.setBold(true);
    p.setFont(font);
    // The mark is centred on the whole pixmap, not on the inset square.
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, mark);
    return QIcon(pixmap);
}

// A widget of the form, named and placed as the form's table says.
template <class W>
W* Placed(W* w, const char* name) {
    const form::Control& c = form::Find(name);
    w->setObjectName(name);
    // A label is only moved and keeps its own size, so its width and height in the table go
    // unused; SetFieldLabel and SetVersionText call adjustSize to refit it after a text change.
    if (c.kind == form::Kind::kLabel)
        w->move(c.x, c.y);
    else
        w->setGeometry(c.x, c.y, c.width, c.height);
    return w;
}

QString TextOf(const char* name) { return QString::fromUtf8(form::Find(name).text); }

// The window's font as the form was laid out for it: the system's own when it has it, else the
// free metric-compatible one that Wine's font package brings, else the nearest sans font.
void LoadFormFonts() {
    // The static initialiser runs once per process, so a second window does not add the fonts
    // again; a missing file is ignored and the face falls back as the function's comment says.
    static const bool loaded = [] {
        for (const char* file : {"tahoma.ttf", "tahomabd.ttf"})
            QFontDatabase::addApplicationFont(QString("/usr/share/wine/fonts/") + file);
        return true;
    }();
    (void)loaded;
}

}  // namespace

TForm1::TForm1(std::unique_ptr<ITerminalControl> control, std::string control_status, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      Terminal1(std::move(control)) {
    setObjectName("TForm1");
    LoadFormFonts();
    setWindowTitle(QString::fromUtf8(form::kCaption));
    QFont font(form::kFontFace);
    font.setPointSize(form::kFontPoints);
    setFont(font);
    // The button role with auto-fill gives the window the plain face colour behind every widget.
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    sbtnTCPIP = Placed(new QToolButton(this), "sbtnTCPIP");
    sbtnRS232 = Placed(new QToolButton(this), "sbtnRS232");
    for (QToolButton* b : {sbtnTCPIP, sbtnRS232}) {
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setIconSize(QSize(14, 14));
    }
    sbtnTCPIP->setIcon(Picture(QColor(40, 110, 200), "N"));
    sbtnRS232->setIcon(Picture(QColor(60, 150, 70), "S"));
    // The exclusive group makes the two mode buttons act as radio buttons: checking one unchecks
    // the other.
    group1_ = new QButtonGroup(this);
    group1_->setExclusive(true);
    group1_->addButton(sbtnTCPIP);
    group1_->addButton(sbtnRS232);
    // Only the check mark is set here; sbtnRS232Click is not called, so the fields keep the texts
    // from the form table.
    sbtnRS232->setChecked(true);

    lblNetAddress = Placed(new QLabel(TextOf("lblNetAddress"), this), "lblNetAddress");
    edtNetAddress = Placed(new QLineEdit(TextOf("edtNetAddress"), this), "edtNetAddress");
    lblNetPort = Placed(new QLabel(TextOf("lblNetPort"), this), "lblNetPort");
    edtNetPort = Placed(new QLineEdit(TextOf("edtNetPort"), this), "edtNetPort");
    Label5 = Placed(new QLabel(TextOf("Label5"), this), "Label5");
    edtBaudRate = Placed(new QLineEdit(TextOf("edtBaudRate"), this), "edtBaudRate");
    Label1 = Placed(new QLabel(this), "Label1");
    btnConnect = Placed(new QPushButton(TextOf("btnConnect"), this), "btnConnect");
    chkEnabled = Placed(new QCheckBox(TextOf("chkEnabled"), this), "chkEnabled");
    // The password field has no text in the table and starts empty.
    edtPassword = Placed(new QLineEdit(this), "edtPassword");
    Bevel1 = Placed(new QFrame(this), "Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    BitBtn1 = Placed(new QPushButton(TextOf("BitBtn1"), this), "BitBtn1");
    BitBtn2 = Placed(new QPushButton(TextOf("BitBtn2"), this), "BitBtn2");
    Bevel2 = Placed(new QFrame(this), "Bevel2");
    Bevel2->setFrameShape(QFrame::VLine);
    Bevel2->setFrameShadow(QFrame::Sunken);
    BitBtn3 = Placed(new QPushButton(TextOf("BitBtn3"), this), "BitBtn3");
    BitBtn4 = Placed(new QPushButton(TextOf("BitBtn4"), this), "BitBtn4");
    BitBtn1->setIcon(Picture(QColor(40, 110, 200), "U"));
    BitBtn2->setIcon(Picture(QColor(200, 120, 30), "U"));
    BitBtn3->setIcon(Picture(QColor(40, 110, 200), "D"));
    BitBtn4->setIcon(Picture(QColor(200, 120, 30), "D"));

    ProgressBar = Placed(new QProgressBar(this), "ProgressBar");
    ProgressBar->setTextVisible(false);
    // Hidden until the first ShowProgress call of a backup or restore.
    ProgressBar->hide();
    // The status lines, in a read-only log below the controls (the window is taller by it).
    StatusLog = Placed(new QPlainTextEdit(this), "StatusLog");
    StatusLog->setReadOnly(true);
    StatusLog->setFocusPolicy(Qt::NoFocus);

    // The file dialogs, without file-type filters; the presenter gives each its proposal.
    auto dialog = [this](const char* name, bool save) {
        auto* d = new QFileDialog(this);
        d->setObjectName(name);
        if (save) {
            d->setAcceptMode(QFileDialog::AcceptSave);
            d->setOption(QFileDialog::DontConfirmOverwrite);
        } else {
            d->setFileMode(QFileDialog::ExistingFile);
        }
        // Qt's own dialog, application-modal, so exec blocks input to every window until it
        // closes.
        d->setOption(QFileDialog::DontUseNativeDialog);
        d->setWindowModality(Qt::ApplicationModal);
        return d;
    };
    SaveDialog1 = dialog("SaveDialog1", true);
    OpenDialog1 = dialog("OpenDialog1", false);
    SaveDialog2 = dialog("SaveDialog2", true);
    OpenDialog2 = dialog("OpenDialog2", false);

    // Each widget named in form::kTabOrder is found by the object name that Placed gave it and
    // linked after the one before it.
    QWidget* previous = nullptr;
    for (const char* name : form::kTabOrder) {
        QWidget* w = findChild<QWidget*>(name);
        if (previous) setTabOrder(previous, w);
        previous = w;
    }
    // The mode buttons are taken out of keyboard focus only after the tab chain has been built.
    for (QToolButton* b : {sbtnTCPIP, sbtnRS232}) b->setFocusPolicy(Qt::NoFocus);

    // The cast to the private base TermbackupView is allowed here, inside the class; the presenter
    // needs the widgets above to exist already.
    presenter_ = std::make_unique<TermbackupPresenter>(static_cast<TermbackupView&>(*this), *Terminal1);
    connect(sbtnRS232, &QToolButton::clicked, this, &TForm1::sbtnRS232Click);
    connect(sbtnTCPIP, &QToolButton::clicked, this, &TForm1::sbtnTCPIPClick);
    connect(btnConnect, &QPushButton::clicked, this, &TForm1::btnConnectClick);
    connect(chkEnabled, &QCheckBox::clicked, this, &TForm1::chkEnabledClick);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TForm1::BitBtn3Click);
    connect(BitBtn4, &QPushButton::clicked, this, &TForm1::BitBtn4Click);

    // Called after the connects, so the status line and version text reach widgets that already
    // exist; a version error opens a message box before the window is shown.
    presenter_->FormCreate(control_status);
    // The outer size less the frame, plus the status list.
    setFixedSize(form::kOuterWidth - 8, form::kOuterHeight - 34 + form::kStatusListExtra);
    // rect() already has the fixed size, so the window is centred on the primary screen's
    // available area; with no screen it keeps its default place.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TForm1::~TForm1() = default;

void TForm1::LogStatus(const QString& text) {
    StatusLog->appendPlainText(text);
    // Flushed on each line so that piped output shows every status line at once.
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

void TForm1::sbtnRS232Click() { presenter_->sbtnRS232Click(); }
void TForm1::sbtnTCPIPClick() { presenter_->sbtnTCPIPClick(); }
void TForm1::btnConnectClick() { presenter_->btnConnectClick(); }
void TForm1::chkEnabledClick() { presenter_->chkEnabledClick(); }
void TForm1::BitBtn1Click() { presenter_->BitBtn1Click(); }
void TForm1::BitBtn2Click() { presenter_->BitBtn2Click(); }
void TForm1::BitBtn3Click() { presenter_->BitBtn3Click(); }
void TForm1::BitBtn4Click() { presenter_->BitBtn4Click(); }

// kPassword, like any value not listed, falls through to edtPassword.
QLineEdit* TForm1::EditOf(Field field) const {
    switch (field) {
        case Field::kAddress: return edtNetAddress;
        case Field::kPort: return edtNetPort;
        case Field::kBaudRate: return edtBaudRate;
        case Field::kPassword: break;
    }
    return edtPassword;
}

std::string TForm1::FieldText(Field field) { return EditOf(field)->text().toStdString(); }
void TForm1::SetFieldText(Field field, const std::string& text) {
    EditOf(field)->setText(Q(text));
    EditOf(field)->setCursorPosition(0);  // the field shows the start of its text
}

void TForm1::SetFieldLabel(Field field, const std::string& text) {
    // Any field other than kAddress sets the port field's label.
    QLabel* label = field == Field::kAddress ? lblNetAddress : lblNetPort;
    label->setText(Q(text));
    label->adjustSize();
}

bool TForm1::EnabledTicked() { return chkEnabled->isChecked(); }
void TForm1::SetConnectCaption(const std::string& caption) { btnConnect->setText(Q(caption)); }

void TForm1::SetVersionText(const std::string& text) {
    Label1->setText(Q(text));
    Label1->adjustSize();
}

void TForm1::AppendStatus(const std::string& line) { LogStatus(Q(line)); }

std::optional<std::string> TForm1::ChooseFile(const DialogRequest& request) {
    // kOpenData, like any value not listed, gets OpenDialog2.
    QFileDialog* dialog = request.dialog == Dialog::kSaveUsers  ? SaveDialog1
                          : request.dialog == Dialog::kOpenUsers ? OpenDialog1
                          : request.dialog == Dialog::kSaveData  ? SaveDialog2
                                                                 : OpenDialog2;
    // An empty extension clears the suffix, so a name typed without a dot stays as typed.
    dialog->setDefaultSuffix(Q(request.default_extension));
    dialog->selectFile(Q(request.proposal));
    // Both a cancel and an accept with no file selected give nullopt.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
    return dialog->selectedFiles().front().toStdString();
}

void TForm1::ShowError(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, Q(text), QMessageBox::Ok, this);
    box.exec();
}

// Unlike Redraw, this lets clicks through, so a handler can run during a restore; this is why the
// presenter checks restoring_.
void TForm1::ProcessPendingMessages() { QCoreApplication::processEvents(); }

void TForm1::Redraw() {
    // Paint and window-system events only: no click or key reaches the window meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The interval in ShowProgress is counted from this repaint.
    last_redraw_.restart();
}

void TForm1::ShowProgress(int32_t done, int32_t total) {
    // For example, a total of 0 gives the range 0 to 0, and Qt shows a busy bar whatever done is.
    ProgressBar->setRange(0, total > 0 ? total : 0);  // 0 to 0: busy without a measure
    ProgressBar->setValue(done);
    if (!ProgressBar->isVisible()) {
        ProgressBar->show();
        Redraw();
    } else if (!last_redraw_.isValid() || last_redraw_.elapsed() >= kRedrawMs) {
        Redraw();
    }
}

// No repaint here; the next pass of the event loop paints the hidden bar away.
void TForm1::HideProgress() { ProgressBar->hide(); }

}  // namespace qv::term
