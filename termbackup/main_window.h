// TForm1: the Qt window of the terminal backup tool, a thin view over TermbackupPresenter. Its
// widgets keep the names of the original form and are laid out from the form's table.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>

#include "termbackup/form_layout.h"
#include "termbackup/presenter.h"
#include "termbackup/terminal_control.h"

namespace qv::term {

using form::kApplicationTitle;

class TForm1 : public QWidget, private TermbackupView {
    Q_OBJECT

public:
    // The window owns `control` (Terminal1) for its life.
    // `control_status`: the status list's first line, which control the window uses.
    explicit TForm1(std::unique_ptr<ITerminalControl> control, std::string control_status = {},
                    QWidget* parent = nullptr);
    ~TForm1() override;

    // Widgets, under their names.
    QToolButton* sbtnTCPIP;
    QToolButton* sbtnRS232;
    QLabel* lblNetAddress;
    QLineEdit* edtNetAddress;
    QLabel* lblNetPort;
    QLineEdit* edtNetPort;
    QLabel* Label5;
    QLineEdit* edtBaudRate;
    QLabel* Label1;
    QPushButton* btnConnect;
    QCheckBox* chkEnabled;
    QLineEdit* edtPassword;
    QFrame* Bevel1;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QFrame* Bevel2;
    QPushButton* BitBtn3;
    QPushButton* BitBtn4;
    QFileDialog* SaveDialog1;
    QFileDialog* OpenDialog1;
    QFileDialog* SaveDialog2;
    QFileDialog* OpenDialog2;
    QProgressBar* ProgressBar;  // while users are backed up or restored
    QPlainTextEdit* StatusLog;  // the status lines, under the controls

    BackupTool& tool() { return presenter_->tool(); }
    // One status line: into the log and onto standard output.
    void LogStatus(const QString& text);

public slots:
    void sbtnRS232Click();
    void sbtnTCPIPClick();
    void btnConnectClick();
    void chkEnabledClick();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void BitBtn4Click();

private:
    std::string FieldText(Field field) override;
    void SetFieldText(Field field, const std::string& text) override;
    void SetFieldLabel(Field field, const std::string& text) override;
    bool EnabledTicked() override;
    void SetConnectCaption(const std::string& caption) override;
    void SetVersionText(const std::string& text) override;
    void AppendStatus(const std::string& line) override;
    std::optional<std::string> ChooseFile(const DialogRequest& request) override;
    void ShowError(const std::string& text) override;
    void ProcessPendingMessages() override;
    void Redraw() override;
    void ShowProgress(int32_t done, int32_t total) override;
    void HideProgress() override;
    QLineEdit* EditOf(Field field) const;

    std::unique_ptr<ITerminalControl> Terminal1;
    std::unique_ptr<TermbackupPresenter> presenter_;
    QButtonGroup* group1_;
    // A long step repaints the window this often (ShowProgress).
    static constexpr int kRedrawMs = 100;
    QElapsedTimer last_redraw_;
};

}  // namespace qv::term
