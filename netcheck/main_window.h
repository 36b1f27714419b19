// TForm1: the Qt window of netcheck, a thin view over NetcheckPresenter. Its components keep the
// names of the original form and are laid out from the form's table.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <memory>

#include "netcheck/presenter.h"

namespace qv::net {

class TForm1 : public QWidget, private NetcheckView {
    Q_OBJECT

public:
    explicit TForm1(NetcheckBackends backends, QWidget* parent = nullptr);
    ~TForm1() override;

    QPushButton* Refresh;
    QComboBox* ComboBox1;
    QListWidget* ListBox1;
    QTreeWidget* liste;
    QPlainTextEdit* Memo1;
    QLabel* Label1;
    QPushButton* Button1;
    QPlainTextEdit* Memo2;
    QLineEdit* Edit1;
    QListWidget* ListBox2;
    QLabel* Label2;
    QLabel* Label3;
    QListWidget* ListBox3;
    QLabel* Label4;
    QTimer* Timer1;
    QLabel* Panel1;
    QPushButton* Button2;

    // How many times the listing ran (the start-up listing included).
    int listings() const { return presenter_->listings(); }

public slots:
    void Timer1Timer();
    void RefreshClick();
    void listeClick();
    void Button1Click();
    void Button2Click();

private:
    void RunLong(const std::function<void()>& work) override;
    void OnWindowThread(const std::function<void()>& f) override;
    void StopTimer() override;
    void ShowListing(const NetListing& listing) override;
    std::string HostText() override;
    void SetHost(const std::string& host) override;
    void ClearReport() override;
    void AppendReport(const std::string& line) override;
    void SetBusyShown(bool shown) override;
    void SetScratchLines(const std::vector<std::string>& lines) override;
    void SetScratchText(const std::string& text) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;
    void ShowError(const std::string& text) override;

    std::unique_ptr<NetcheckPresenter> presenter_;
};

}  // namespace qv::net
