// The window under the offscreen platform, over a scripted control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>

#include "fake_control.h"
#include "support/test_env.h"
#include "platform/process.h"
#include "termbackup/main_window.h"
#include "termbackup/terminal_client.h"

namespace qv::test {
namespace {

using term::TForm1;

class WindowTest : public ::testing::Test {
protected:
    // Runs once before the suite's tests. The platform variable has to be set before the
    // QApplication is built, because the platform is chosen at construction. argc and argv are
    // static because QApplication keeps references to them for as long as it lives. The instance
    // check reuses an application that another test in the process has already made.
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "window_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    // The raw pointer is taken before ownership of the control moves into the form. Tests can then
    // read the recorded calls through it for as long as form_ holds the control.
    WindowTest() {
        auto control = std::make_unique<FakeControl>();
        control_ = control.get();
        form_ = std::make_unique<TForm1>(std::move(control));
        form_->show();
    }
    // Runs `act`, which opens a modal box or dialog, and `answer` on that box once it shows.
    template <class Answer>
    void WithModal(const std::function<void()>& act, Answer answer) {
        bool answered = false;
        // A zero-delay timer only fires once act() is inside the event loop of the modal box or
        // dialog, so activeModalWidget() then returns that box. If act() opens no modal loop, the
        // timer does not fire before act() returns, and the check on answered fails.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            // An ASSERT inside this lambda only returns from the lambda. answered then stays
            // false, and the EXPECT after act() reports it.
            ASSERT_NE(modal, nullptr);
            answer(modal);
            answered = true;
        });
        act();
        EXPECT_TRUE(answered);
    }
    // Types a file name into a file dialog, as a user would, and confirms it.
    static void TypeAndAccept(QFileDialog* d, const std::string& path) {
        // "fileNameEdit" is the name of the file-name line edit in Qt's widget-based file dialog.
        // Typing into it stands in for the user choosing a file.
        auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromStdString(path));
        // accept() is virtual, so this still runs the file dialog's own accept. That accept takes
        // the typed name as the selected file.
        static_cast<QDialog*>(d)->accept();
    }
    // The status log is split on newlines and empty pieces are dropped. For example, "Device
    // Connected.\n" gives {"Device Connected."}, with no trailing empty entry.
    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        for (const QString& l : form_->StatusLog->toPlainText().split('\n'))
            if (!l.isEmpty()) lines.push_back(l.toStdString());
        return lines;
    }

    FakeControl* control_;
    std::unique_ptr<TForm1> form_;
    // A temporary directory for each test, used for the files that the dialogs write and read.
    TempDir dir_;
};

TEST_F(WindowTest, StartsInSerialModeWithItsTextsAndFocusOrder) {
    EXPECT_EQ(form_->windowTitle().toStdString(), "Tarvelek veri yedekleme ve geri y\xC3\xBCkleme mod\xC3\xBCl\xC3\xBC");
    EXPECT_TRUE(form_->sbtnRS232->isChecked());
    EXPECT_FALSE(form_->sbtnTCPIP->isChecked());
    EXPECT_EQ(form_->edtNetAddress->text(), "COM1");
    EXPECT_EQ(form_->edtNetPort->text(), "1");
    EXPECT_EQ(form_->edtBaudRate->text(), "115200");
    EXPECT_EQ(form_->lblNetAddress->text(), "Com Port:");
    EXPECT_EQ(form_->lblNetPort->text(), "Cihaz ID:");
    EXPECT_EQ(form_->Label1->text(), "Fake 1.0");
    EXPECT_EQ(form_->btnConnect->text().toStdString(), "Ba\xC4\x9Flan");
    EXPECT_EQ(form_->BitBtn2->text().toStdString(), "Kullan\xC4\xB1\x63\xC4\xB1lar\xC4\xB1 Geri Y\xC3\xBCkle");
    EXPECT_FALSE(form_->chkEnabled->isChecked());
    // Pixel widths depend on the font, so the no-clipping checks only run when Tahoma is really in
    // use.
    if (QFontInfo(form_->chkEnabled->font()).family() == "Tahoma") {
        // In the font the form was laid out for, no text is cut off.
        // The check box's text beside a box of 13 pixels and a gap of 4, as the form measures.
        EXPECT_LE(form_->chkEnabled->fontMetrics().horizontalAdvance(form_->chkEnabled->text()) + 13 + 4,
                  form_->chkEnabled->width());
        EXPECT_LE(form_->Label1->geometry().right(), form_->width());
    }
    // These positions are fixed by the form itself, so they are checked whatever the font.
    EXPECT_EQ(form_->edtNetAddress->geometry(), QRect(28, 24, 77, 21));
    EXPECT_EQ(form_->BitBtn4->geometry(), QRect(168, 152, 121, 33));
    std::vector<std::string> order;
    QWidget* w = form_->btnConnect;
    for (int i = 0; i < 10; ++i) {
        order.push_back(w->objectName().toStdString());
        // Labels and other widgets that take no Tab focus are skipped. This leaves only the tab
        // stops, ten of them counted from btnConnect.
        do w = w->nextInFocusChain(); while (!(w->focusPolicy() & Qt::TabFocus));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"btnConnect", "edtNetAddress", "edtNetPort", "edtBaudRate", "edtPassword",
                                               "chkEnabled", "BitBtn1", "BitBtn2", "BitBtn3", "BitBtn4"}));
    EXPECT_TRUE(form_->StatusLog->isReadOnly());
}

TEST_F(WindowTest, ModeButtonsWorkAsAPairAndOverwriteTheFields) {
    form_->sbtnTCPIP->click();
    EXPECT_TRUE(form_->sbtnTCPIP->isChecked());
    EXPECT_FALSE(form_->sbtnRS232->isChecked());
    EXPECT_EQ(form_->lblNetAddress->text(), "IP Adres:");
    EXPECT_EQ(form_->lblNetPort->text(), "Port:");
    EXPECT_EQ(form_->edtNetAddress->text(), "192.168.1.201");
    EXPECT_EQ(form_->edtNetAddress->cursorPosition(), 0) << "the field shows the start of its text";
    EXPECT_EQ(form_->edtNetPort->text(), "$1112");
    form_->edtNetAddress->setText("10.0.0.9");
    form_->sbtnTCPIP->click();  // already down: still overwrites
    EXPECT_EQ(form_->edtNetAddress->text(), "192.168.1.201");
    form_->sbtnRS232->click();
    EXPECT_EQ(form_->edtNetAddress->text(), "COM1");
    EXPECT_EQ(form_->edtBaudRate->text(), "115200");
}

TEST_F(WindowTest, ConnectAndDisconnectChangeTheCaptionAndLog) {
    form_->btnConnect->click();
    EXPECT_EQ(form_->btnConnect->text(), "Disconnect");
    const auto log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "Device Connected.");
    form_->btnConnect->click();
    EXPECT_EQ(form_->btnConnect->text(), "Connect");
    // The check box still sends its call while disconnected. Last() is the most recent call the
    // fake control recorded.
    form_->chkEnabled->click();
    EXPECT_EQ(control_->Last(), "SetDeviceEnabled 1 -1");
}

TEST_F(WindowTest, AnErrorShowsTheErrorBoxAndTheWindowWorksAfterwards) {
    // A password that is not an integer makes Connect fail before anything reaches the control,
    // which is why calls stays empty.
    form_->edtPassword->setText("abc");
    WithModal([&] { form_->btnConnect->click(); },
              [](QWidget* modal) {
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  ASSERT_NE(box, nullptr);
                  EXPECT_EQ(box->windowTitle(), "Tarvelek Yedekleyici");
                  EXPECT_EQ(box->text(), "'abc' is not a valid integer value.");
                  EXPECT_EQ(box->icon(), QMessageBox::Critical);
                  box->accept();
              });
    EXPECT_TRUE(control_->calls.empty());
    // The mode buttons still work after the error box closes.
    form_->sbtnTCPIP->click();
    EXPECT_EQ(form_->edtNetAddress->text(), "192.168.1.201");
    form_->edtPassword->clear();
    form_->btnConnect->click();
    EXPECT_EQ(form_->btnConnect->text(), "Disconnect");
}

TEST_F(WindowTest, FileDialogsProposeTheirNamesAndTheDataDialogAddsItsExtension) {
    // One user, so that the users backup has something to write.
    control_->users = {{5, "Five", "", 0, true, {}}};
    const std::string users = dir_.file("chosen.dat");
    WithModal([&] { form_->BitBtn1->click(); },
              [&](QWidget* modal) {
                  auto* d = qobject_cast<QFileDialog*>(modal);
                  ASSERT_NE(d, nullptr);
                  EXPECT_TRUE(d->selectedFiles().value(0).endsWith("yedek.dat"));
                  TypeAndAccept(d, users);
              });
    EXPECT_TRUE(std::filesystem::exists(users));
    // The data backup: a name typed without an extension gets ".dbin".
    WithModal([&] { form_->BitBtn3->click(); },
              [&](QWidget* modal) {
                  auto* d = qobject_cast<QFileDialog*>(modal);
                  TypeAndAccept(d, dir_.file("first"));
              });
    EXPECT_EQ(control_->Last(), "BackupData " + dir_.file("first.dbin"));
    EXPECT_EQ(Log().back(), "Backup Data to File: \"" + dir_.file("first.dbin") + "\" OK.");
    WithModal([&] { form_->BitBtn3->click(); },
              [&](QWidget* modal) {
                  auto* d = qobject_cast<QFileDialog*>(modal);
                  // A name that already ends in ".dbin" is kept as typed, not given the extension
                  // a second time.
                  TypeAndAccept(d, dir_.file("second.dbin"));
              });
    EXPECT_EQ(control_->Last(), "BackupData " + dir_.file("second.dbin"));
    // The restore dialog proposes the first backup, and a cancelled dialog does nothing.
    control_->calls.clear();
    WithModal([&] { form_->BitBtn4->click(); },
              [&](QWidget* modal) {
                  auto* d = qobject_cast<QFileDialog*>(modal);
                  EXPECT_TRUE(d->selectedFiles().value(0).endsWith("first.dbin")) << d->selectedFiles().value(0).toStdString();
                  d->reject();
              });
    EXPECT_TRUE(control_->calls.empty());
}

TEST_F(WindowTest, Screenshot) {
    const QByteArray dir = qgetenv("QV_SCREENSHOT_DIR");
    // Skipped unless the variable is set. Connecting first makes the image show the connected
    // caption.
    if (dir.isEmpty()) GTEST_SKIP() << "QV_SCREENSHOT_DIR names where to put it";
    form_->btnConnect->click();
    EXPECT_TRUE(form_->grab().save(QString::fromUtf8(dir) + "/termbackup.png"));
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// The window with the real control against terminal-sim: connect, report, back up and restore
// users and data through the buttons and dialogs.
TEST(WindowWithSimulator, ConnectsReportsBacksUpAndRestores) {
    // This test has no fixture, so it sets up the offscreen platform and the application itself,
    // or reuses the one the fixture made.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "window_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    // Port 0 lets the system pick a free port. The simulator reports the port it got on its first
    // output line.
    auto sim = platform::ChildProcess::Start(platform::ProgramDirectory() + "terminal-sim",
                                             {"--tcp", "127.0.0.1:0", "--users", "12", "--seed", "4"});
    ASSERT_NE(sim, nullptr);
    // Waits for that first line, with a timeout of 10000.
    const auto line = sim->ReadLine(10000);
    ASSERT_TRUE(line.has_value());
    // The port is everything after the first 14 characters of that line.
    const std::string port = line->substr(14);
    term::TForm1 form(std::make_unique<term::TerminalControl>());
    form.show();
    form.sbtnTCPIP->click();
    form.edtNetAddress->setText("127.0.0.1");
    form.edtNetPort->setText(QString::fromStdString(port));
    form.btnConnect->click();
    EXPECT_EQ(form.btnConnect->text(), "Disconnect");
    const QString log = form.StatusLog->toPlainText();
    EXPECT_TRUE(log.contains("Device Connected.\nFirmware Version: Ver 6.60 Sim 1\nSerial Number: QVSIM0000001\n"));
    EXPECT_TRUE(log.contains("Tatal users: 12\n"));
    TempDir dir;
    // Each call schedules the answer to the next file dialog. The click that follows enters the
    // dialog's modal loop, where the zero-delay timer fires.
    auto answer = [](const std::string& path) {
        QTimer::singleShot(0, [path] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            d->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
            static_cast<QDialog*>(d)->accept();
        });
    };
    answer(dir.file("users.dat"));
    form.BitBtn1->click();
    // The simulator was started with 12 users, and the section name in the users file carries that
    // count.
    EXPECT_NE(ReadFile(dir.file("users.dat")).find("[Users_12]\r\n"), std::string::npos);
    answer(dir.file("users.dat"));
    // Restores from the same users file that was just written.
    form.BitBtn2->click();
    EXPECT_TRUE(form.StatusLog->toPlainText().contains("SetEnrollData OK: User=12,FP=0"));
    // Typed without an extension, so the backup is expected at "data.dbin".
    answer(dir.file("data"));
    form.BitBtn3->click();
    EXPECT_TRUE(form.StatusLog->toPlainText().contains(
        QString::fromStdString("Backup Data to File: \"" + dir.file("data.dbin") + "\" OK.")));
    answer(dir.file("data.dbin"));
    form.BitBtn4->click();
    EXPECT_TRUE(form.StatusLog->toPlainText().contains(
        QString::fromStdString("Restore Data from File: \"" + dir.file("data.dbin") + "\" OK.")));
    form.btnConnect->click();
    EXPECT_EQ(form.btnConnect->text(), "Connect");
    sim->Kill();
}

}  // namespace
}  // namespace qv::test
