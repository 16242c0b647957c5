#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QMessageBox>

#include <initializer_list>
#include <utility>

namespace {

// Sets the enabled flag of each control in the order given: each state change of the window
// touches a fixed list of controls in a fixed order.
void setControlsEnabled(std::initializer_list<std::pair<QWidget *, bool>> controls)
{
    for (const auto &[control, enabled] : controls)
        control->setEnabled(enabled);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      msgDefs{{1, 0, 1, 0}, {1, 1, 2, 0}, {3, 0, 3, 0}, {3, 1, 4, 0}},
      ui(new Ui::MainWindow)
{
    ui->setupUi(this);

    setControlsEnabled({{ui->pushButton_FreeChannel, false},
                        {ui->pushButton_InitBC, true},
                        {ui->pushButton_StopBC, false},
                        {ui->pushButton_StartBC, false},
                        {ui->pushButton_Write, false},
                        {ui->radioButton_BusA, true},
                        {ui->radioButton_BusB, true},
                        {ui->checkBox_Retry, true}});
}

MainWindow::~MainWindow()
{
    delete ui;
}

// The channel is held from a successful Init until a successful Free; "Initialize BC" is
// disabled exactly then.
bool MainWindow::channelInUse() const
{
    return !ui->pushButton_InitBC->isEnabled();
}

// Every failure is reported the same way: a modal critical box with one OK button and, unlike
// QMessageBox::critical(), no default button.
void MainWindow::showFailure(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::showCloseRefusal()
{
    showFailure(QStringLiteral("Close"),
                QStringLiteral("Cannot close application while channel is in use. "
                               "Free the channel and retry."));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (channelInUse()) {
        showCloseRefusal();
        event->ignore();
    }
}

void MainWindow::on_pushButton_Close_clicked()
{
    if (channelInUse())
        showCloseRefusal();
    else
        close();
}
