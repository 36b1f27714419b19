// The netcheck window under the offscreen platform, over scripted backends.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTextDocument>
#include <QTimer>
#include <atomic>

#include "netcheck/main_window.h"
#include "platform/qt_ui.h"
#include "scripted_backends.h"

namespace qv::test {
namespace {

using namespace net;

// Builds a TForm1 over scripted backends for each test, and answers modal boxes from a timer that
// runs inside the box's own event loop.
class NetcheckWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set before the QApplication is made, because the platform is chosen when it is
        // constructed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Static, as QApplication keeps references to argc and argv for its whole lifetime; the
        // application is made once and shared by every test in the process.
        static int argc = 1;
        static char name[] = "netcheck_window_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    NetcheckWindowTest() {
        auto network = std::make_unique<TwoComputers>();
        auto system = std::make_unique<ScriptedSystem>();
        network_ = network.get();
        system_ = system.get();
        form_ = std::make_unique<TForm1>(NetcheckBackends{std::move(network), std::move(system), nullptr});
        QWidget* panel = form_->Panel1;
        // Captures the panel rather than form_, and runs on the listing's thread, so the flag is
        // atomic.
        network_->on_open = [this, panel] {
            if (panel->isVisible()) panel_seen_ = true;
        };
        form_->show();
        // Lets the start-up listing run; the first test expects exactly one listing after this.
        Pump(100);
    }
    static void Pump(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The timer is queued before `act`, because `act` opens a modal box and blocks in its event
    // loop; the timer fires inside that loop, hands the box to `answer` and accepts it, which lets
    // `act` return. If no modal box is found, `answered` stays false and the check after `act`
    // fails.
    void WithModal(const std::function<void()>& act, const std::function<void(QMessageBox*)>& answer) {
        bool answered = false;
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            answer(box);
            answered = true;
            box->accept();
        });
        act();
        EXPECT_TRUE(answered);
    }

    TwoComputers* network_;
    std::atomic<bool> panel_seen_{false};
    ScriptedSystem* system_;
    std::unique_ptr<TForm1> form_;
};

TEST_F(NetcheckWindowTest, ListsOnceAtStartWithTheBusyNoticeShownThenHidden) {
    EXPECT_EQ(form_->listings(), 1);
    Pump(50);
    EXPECT_EQ(form_->listings(), 1) << "the timer runs once";
    EXPECT_TRUE(panel_seen_);
    EXPECT_FALSE(form_->Panel1->isVisible());
    ASSERT_EQ(form_->liste->topLevelItemCount(), 2);
    EXPECT_EQ(form_->liste->topLevelItem(0)->text(0), "\\\\ALPHA");
    EXPECT_EQ(form_->liste->topLevelItem(0)->child(0)->text(0), "\\\\ALPHA\\ders");
    EXPECT_EQ(form_->windowTitle().toStdString(), "KOVI A\xC4\x9F Kontrol");
    EXPECT_EQ(form_->size(), QSize(507, 531));
    EXPECT_FALSE(form_->Memo1->isVisible());
    // Button1 cannot be reached with Tab.
    EXPECT_FALSE(form_->Button1->focusPolicy() & Qt::TabFocus);
}

TEST_F(NetcheckWindowTest, TheHostFieldCannotBeTypedInto) {
    form_->Edit1->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    // A typed "a" must leave the field empty.
    QApplication::sendEvent(form_->Edit1, &press);
    EXPECT_EQ(form_->Edit1->text(), "");
    EXPECT_TRUE(form_->Edit1->isReadOnly());
}

TEST_F(NetcheckWindowTest, ClicksInTheTreePickAComputerOrAskForOne) {
    form_->liste->setCurrentItem(form_->liste->topLevelItem(0));
    // listeClick is called directly after setting the current item, standing in for the mouse
    // click.
    form_->listeClick();
    EXPECT_EQ(form_->Edit1->text(), "ALPHA");
    form_->liste->setCurrentItem(form_->liste->topLevelItem(0)->child(0));
    WithModal([&] { form_->listeClick(); },
              [](QMessageBox* box) { EXPECT_EQ(box->text().toStdString(), "L\xC3\xBCtfen bilgisayar ad\xC4\xB1 se\xC3\xA7in"); });
    EXPECT_EQ(form_->Edit1->text(), "");
}

TEST_F(NetcheckWindowTest, TheCheckReportsAndAnErrorLeavesAWorkingWindow) {
    // The report is read as soon as click returns, so by then the check has finished.
    form_->Button1->click();
    const QStringList report = form_->Memo2->toPlainText().split('\n');
    ASSERT_GE(report.size(), 4);
    EXPECT_TRUE(report[0].startsWith(QString::fromUtf8("TCP/IP ba\xC4\x9Flant\xC4\xB1s\xC4\xB1")));
    EXPECT_EQ(report.back().toStdString(), "Smart.gdb ile ba\xC4\x9Flant\xC4\xB1 sa\xC4\x9Fland\xC4\xB1");
    // The scratch label shows the address found in the third ping line.
    EXPECT_EQ(form_->Label1->text(), "10.0.0.1") << "the scratch label ends with the address";
    EXPECT_EQ(form_->Memo1->toPlainText(), "TCP 0.0.0.0:gds_db LISTENING") << "the last command output";
    system_->installed = false;
    WithModal([&] { form_->Button1->click(); },
              [](QMessageBox* box) {
                  EXPECT_EQ(box->windowTitle(), "netcheck");
                  EXPECT_EQ(box->icon(), QMessageBox::Critical);
                  EXPECT_TRUE(box->text().startsWith("Interbase veya FireBird"));
              });
    form_->Refresh->click();
    EXPECT_EQ(form_->listings(), 2);
    EXPECT_EQ(form_->liste->topLevelItemCount(), 2);
}

// A line feed inside a report line (the failed TCP/IP line has one) stays inside that line.
TEST_F(NetcheckWindowTest, ALineFeedStaysInsideItsReportLine) {
    // Three ping lines are 10 or fewer, so the computer does not answer and only the failed TCP/IP
    // line is written.
    system_->ping_lines = 3;
    form_->Button1->click();
    // One block: the line feed inside the failed line did not start a new paragraph in the memo.
    EXPECT_EQ(form_->Memo2->document()->blockCount(), 1);
    EXPECT_TRUE(form_->Memo2->toPlainText().contains(QString::fromUtf8("ge\xC3\xA7iniz  A\xC4\x9F ayar\xC4\xB1")));
}

// The report keeps its look (no scroll bars, lines cut at the edge), and a line that does not fit
// can still be read elsewhere: Ctrl+A and Ctrl+C copy the whole report, and the context menu
// offers the same, in Turkish as the window is.
TEST_F(NetcheckWindowTest, TheWholeReportCanBeCopied) {
    // Needed because the menu entries are matched by their Turkish texts below.
    ASSERT_TRUE(platform::qt::InstallTurkishQtTexts(*qApp)) << "Qt's Turkish texts are not installed";
    form_->Button1->click();
    // A finding with a long server path, as a site's may be.
    form_->Memo2->appendPlainText(QString::fromUtf8(
        "HATA: \\\\SUNUCU-MUHASEBE-BINASI-IKINCI-KAT\\KOVI\\VERITABANI\\Smart.gdb veritaban\xC4\xB1 ile ba\xC4\x9Flant\xC4\xB1 sa\xC4\x9Flanamad\xC4\xB1"));
    const QString report = form_->Memo2->toPlainText();
    // At least two line feeds, so the copy has to take more than one line.
    ASSERT_GT(report.count('\n'), 1);
    int widest = 0;
    for (const QString& line : report.split('\n'))
        widest = std::max(widest, form_->Memo2->fontMetrics().horizontalAdvance(line));
    // Measured with the memo's own font against its viewport; without an overlong line, a copy of
    // the visible text alone would pass too.
    ASSERT_GT(widest, form_->Memo2->viewport()->width()) << "a line should not fit, or the case shows nothing";
    // Cleared so that the match below can only come from Ctrl+A and Ctrl+C.
    QApplication::clipboard()->clear();
    form_->Memo2->setFocus();
    for (Qt::Key key : {Qt::Key_A, Qt::Key_C}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
        QApplication::sendEvent(form_->Memo2, &press);
    }
    EXPECT_EQ(QApplication::clipboard()->text(), report);
    // createStandardContextMenu hands ownership to the caller, so the unique_ptr deletes the menu.
    std::unique_ptr<QMenu> menu(form_->Memo2->createStandardContextMenu());
    QStringList texts;
    bool copy_enabled = false;
    for (QAction* action : menu->actions()) {
        // The ampersand marks a mnemonic and is removed before the texts are compared.
        texts << action->text().remove('&');
        if (action->text().remove('&').startsWith("Kopyala")) copy_enabled = action->isEnabled();
    }
    EXPECT_TRUE(copy_enabled) << texts.join(", ").toStdString();
    // Exactly one entry for selecting all, listed in the message if the check fails.
    EXPECT_TRUE(texts.filter(QString::fromUtf8("T\xC3\xBCm\xC3\xBCn\xC3\xBC Se\xC3\xA7")).size() == 1)
        << texts.join(", ").toStdString();
}

TEST_F(NetcheckWindowTest, TheServerListingKeepsTheServersCollapsed) {
    form_->Button2->click();
    ASSERT_EQ(form_->liste->topLevelItemCount(), 1);
    EXPECT_EQ(form_->liste->topLevelItem(0)->text(0), "\\\\ALPHA");
    // The remaining server is not expanded, so its shares stay hidden.
    EXPECT_FALSE(form_->liste->topLevelItem(0)->isExpanded());
    EXPECT_EQ(form_->Edit1->text(), "");
}

TEST_F(NetcheckWindowTest, Screenshot) {
    const QByteArray dir = qgetenv("QV_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "QV_SCREENSHOT_DIR names where to put it";
    form_->liste->expandAll();
    form_->Button1->click();
    // Saves the grabbed window after a check, with the tree expanded.
    EXPECT_TRUE(form_->grab().save(QString::fromUtf8(dir) + "/netcheck.png"));
}

}  // namespace
}  // namespace qv::test

#include <cstdlib>

#include "netcheck/local_system.h"
#include "netcheck/name_service.h"
#include "netcheck/probe.h"
#include "netcheck/smb_network.h"

namespace qv::test {
namespace {

// The window on its real backends and the test servers of tools/test.sh: it lists the network
// from its root, checks the computer chosen in the tree (a name only the network's name service
// knows) through every step, and thins the tree.
TEST_F(NetcheckWindowTest, OnTheRealServersItListsChecksAndThins) {
    // Both test servers must be running: one for the network listing and one for the database
    // probes.
    if (!std::getenv("QV_SMB_BROWSE") || !std::getenv("QV_FIREBIRD")) GTEST_SKIP() << "no test servers started";
    NetcheckBackends backends;
    backends.network = std::make_unique<SmbNetwork>(3000);
    // LOOPSRV is known only to the network's name service (no hosts-file entry, no DNS).
    std::shared_ptr<NameResolver> resolver = MakeSystemNameResolver();
    // Each probe runs in a child process, so a client library that fails or hangs does not take
    // the window down with it.
    backends.system = std::make_unique<LocalSystem>([](const std::string& n) { return ProbeInChildProcess(n); },
                                                    [resolver](const std::string& h) { return resolver->AddressFor(h); });
    TForm1 form(std::move(backends));
    form.show();
    Pump(100);
    // Polls for up to 100 × 100 ms, about ten more seconds, because a real network listing can
    // take longer than the first pump.
    for (int i = 0; i < 100 && form.liste->topLevelItemCount() == 0; ++i) Pump(100);
    ASSERT_EQ(form.liste->topLevelItemCount(), 1);
    EXPECT_EQ(form.liste->topLevelItem(0)->text(0), "\\\\LOOPSRV");
    form.liste->setCurrentItem(form.liste->topLevelItem(0));
    form.listeClick();
    EXPECT_EQ(form.Edit1->text(), "LOOPSRV");
    form.Button1->click();
    const QStringList report = form.Memo2->toPlainText().split('\n');
    // The whole report is printed with the message when the line count is wrong.
    ASSERT_EQ(report.size(), 4) << form.Memo2->toPlainText().toStdString();
    EXPECT_EQ(report[0].toStdString(),
              "TCP/IP ba\xC4\x9Flant\xC4\xB1s\xC4\xB1 LOOPSRV bilgisayar\xC4\xB1 ile [127.0.0.1] IP adresinden sa\xC4\x9Fland\xC4\xB1");
    EXPECT_EQ(report[3].toStdString(), "Smart.gdb ile ba\xC4\x9Flant\xC4\xB1 sa\xC4\x9Fland\xC4\xB1");
    // LOOPSRV serves both databases: the server listing keeps it.
    form.Button2->click();
    // The server listing still shows LOOPSRV, and the host field is emptied afterwards.
    ASSERT_EQ(form.liste->topLevelItemCount(), 1);
    EXPECT_EQ(form.liste->topLevelItem(0)->text(0), "\\\\LOOPSRV");
    EXPECT_EQ(form.Edit1->text(), "");
}

}  // namespace
}  // namespace qv::test
