/*
 * Builds the netcheck window and hands each user action to the NetcheckPresenter, which calls back
 * through the NetcheckView methods to change the widgets. The constructor creates the widgets and
 * places each one by its object name from the form table. It then hides those the table marks
 * invisible, connects the buttons and the tree to the presenter, and starts the timer that
 * triggers the first listing. Long steps run on a worker thread while a local event loop keeps the
 * window painting, and work sent from that thread is run on the window's thread.
 */
#include "netcheck/main_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <exception>
#include <thread>

#include "netcheck/form_layout.h"
#include "platform/qt_ui.h"

namespace qv::net {

using platform::qt::Q;

namespace {

// A widget of the form, named and placed as the form's table says.
template <class W>
W* Placed(W* w, const char* name) {
    // form::Find looks the control up by the same name the widget is given, so every name passed
    // here must have an entry in the form table.
    const form::Control& c = form::Find(name);
    w->setObjectName(name);
    w->setGeometry(c.x, c.y, c.width, c.height);
    // The font is changed only when the table asks for bold or a pixel size; otherwise the widget
    // keeps the font it inherits from the window.
    if (c.bold || c.font_pixels) {
        QFont font = w->font();
        font.setBold(c.bold);
        if (c.font_pixels) font.setPixelSize(c.font_pixels);
        w->setFont(font);
    }
    return w;
}

QString TextOf(const char* name) { return QString::fromUtf8(form::Find(name).text); }

}  // namespace

TForm1::TForm1(NetcheckBackends backends, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      presenter_(std::make_unique<NetcheckPresenter>(static_cast<NetcheckView&>(*this), std::move(backends))) {
    setObjectName("TForm1");
    setWindowTitle(QString::fromUtf8(form::kCaption));
    QFont font(form::kFontFace);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(form::kFontPixels);
    setFont(font);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    // The size is fixed because the table's coordinates are absolute and nothing is laid out again
    // on resize.
    setFixedSize(form::kClientWidth, form::kClientHeight);

    Refresh = Placed(new QPushButton(TextOf("Refresh"), this), "Refresh");
    ComboBox1 = Placed(new QComboBox(this), "ComboBox1");
    ComboBox1->setEditable(true);
    ComboBox1->setEditText(TextOf("ComboBox1"));
    ListBox1 = Placed(new QListWidget(this), "ListBox1");
    liste = Placed(new QTreeWidget(this), "liste");
    liste->setIndentation(form::kTreeIndent);
    liste->setHeaderHidden(true);
    Memo1 = Placed(new QPlainTextEdit(TextOf("Memo1"), this), "Memo1");
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Label1 = Placed(new QLabel(TextOf("Label1"), this), "Label1");
    Button1 = Placed(new QPushButton(TextOf("Button1"), this), "Button1");
    Memo2 = Placed(new QPlainTextEdit(this), "Memo2");
    Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Edit1 = Placed(new QLineEdit(this), "Edit1");
    Edit1->setReadOnly(true);
    ListBox2 = Placed(new QListWidget(this), "ListBox2");
    Label2 = Placed(new QLabel(TextOf("Label2"), this), "Label2");
    Label3 = Placed(new QLabel(TextOf("Label3"), this), "Label3");
    ListBox3 = Placed(new QListWidget(this), "ListBox3");
    Label4 = Placed(new QLabel(TextOf("Label4"), this), "Label4");
    // After placing, the two headings are resized to fit their text, replacing the width and
    // height from the table.
    for (QLabel* heading : {Label3, Label4}) heading->adjustSize();
    Panel1 = Placed(new QLabel(TextOf("Panel1"), this), "Panel1");
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    Panel1->setAutoFillBackground(true);
    Button2 = Placed(new QPushButton(TextOf("Button2"), this), "Button2");
    // Visibility is looked up by each direct child's object name, so every child widget created
    // above needs a table entry.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!form::Find(w->objectName().toStdString()).visible) w->hide();
    // None of the three buttons is a tab stop.
    for (QPushButton* b : {Refresh, Button1, Button2}) b->setFocusPolicy(Qt::ClickFocus);
    // The busy panel is raised above the other widgets so that it covers them whenever it is
    // shown.
    Panel1->raise();

    connect(Refresh, &QPushButton::clicked, this, &TForm1::RefreshClick);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(liste, &QTreeWidget::itemClicked, this, &TForm1::listeClick);

    // The first listing starts by itself, once, as soon as the window shows.
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->start();
    liste->setFocus();
    // Centred on the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TForm1::~TForm1() = default;

void TForm1::Timer1Timer() { presenter_->Timer1Timer(); }
void TForm1::RefreshClick() { presenter_->RefreshClick(); }
void TForm1::Button1Click() { presenter_->Button1Click(); }
void TForm1::Button2Click() { presenter_->Button2Click(); }

void TForm1::listeClick() {
    std::vector<size_t> path;
    // The path is built from the current item up to the top, inserting each index at the front. A
    // share under the third computer gives {2, i}, and no current item gives an empty path.
    for (QTreeWidgetItem* i = liste->currentItem(); i; i = i->parent()) {
        const int index = i->parent() ? i->parent()->indexOfChild(i) : liste->indexOfTopLevelItem(i);
        path.insert(path.begin(), static_cast<size_t>(index));
    }
    presenter_->listeClick(path);
}

void TForm1::RunLong(const std::function<void()>& work) {
    // The wait cursor says the tool is busy while the step runs.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    std::exception_ptr error;
    QEventLoop loop;
    // The work runs on a thread of its own, and any exception is caught there and carried back
    // instead of ending the program.
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // The quit is posted as a queued call to the loop on the window's thread. It is handled
        // once exec runs, so it is not lost when the work ends before exec starts.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    // User input is held back while the loop runs, so no button can start a second step during
    // this one; painting and queued calls still go on.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The join happens only after the loop has returned, so the worker is done with `error` and
    // `loop` before they go out of scope.
    worker.join();
    if (error) std::rethrow_exception(error);
}

void TForm1::OnWindowThread(const std::function<void()>& f) {
    // A blocking queued call made from the window's own thread would wait on itself for ever, so
    // that case runs f directly. From a worker, the call waits until the window's thread has run
    // f.
    if (QThread::currentThread() == thread())
        f();
    else
        QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
}

void TForm1::StopTimer() { Timer1->stop(); }

void TForm1::ShowListing(const NetListing& listing) {
    // The tree is rebuilt from scratch with two levels, each top node carrying its children as
    // leaves.
    liste->clear();
    for (const TreeNode& node : listing.tree()) {
        auto* item = new QTreeWidgetItem(liste, QStringList(Q(node.text)));
        for (const TreeNode& child : node.children) new QTreeWidgetItem(item, QStringList(Q(child.text)));
        item->setExpanded(node.expanded);
    }
    ListBox1->clear();
    for (const std::string& line : listing.record_lines()) ListBox1->addItem(Q(line));
    ListBox3->clear();
    for (const std::string& share : listing.share_names()) ListBox3->addItem(Q(share));
}

std::string TForm1::HostText() { return Edit1->text().toStdString(); }
void TForm1::SetHost(const std::string& host) { Edit1->setText(Q(host)); }
void TForm1::ClearReport() { Memo2->clear(); }
void TForm1::AppendReport(const std::string& line) {
    // One report line each: a line feed inside the text shows as a blank, as in the original
    // report area, instead of starting a line of its own.
    QString text = Q(line);
    text.replace('\n', ' ');
    Memo2->appendPlainText(text);
}

void TForm1::SetBusyShown(bool shown) {
    Panel1->setVisible(shown);
    // repaint draws the panel at once rather than waiting for the event loop, which the step that
    // follows may keep busy.
    if (shown) Panel1->repaint();
}

void TForm1::SetScratchLines(const std::vector<std::string>& lines) {
    QStringList all;
    for (const std::string& line : lines) all << Q(line);
    // The lines are joined with line feeds and set as one text, replacing what the box held.
    Memo1->setPlainText(all.join('\n'));
}

void TForm1::SetScratchText(const std::string& text) { Label1->setText(Q(text)); }

void TForm1::ShowMessage(const std::string& text, const std::string& caption) {
    QMessageBox box(QMessageBox::Information, Q(caption), Q(text), QMessageBox::Ok, this);
    // exec shows the box modally and returns only once the user closes it.
    box.exec();
}

void TForm1::ShowError(const std::string& text) {
    // Errors always carry the tool's title as their caption.
    QMessageBox box(QMessageBox::Critical, kNetcheckTitle, Q(text), QMessageBox::Ok, this);
    box.exec();
}

}  // namespace qv::net
