/* SPDX-License-Identifier: Apache-2.0 */
// busviewwindow.h - the bus analyzer's window: the attempts table with its filters, the
// timeline of a frame, the detail of one attempt, and the statistics.
#ifndef BUSVIEWWINDOW_H
#define BUSVIEWWINDOW_H

#include "attemptsearch.h"
#include "attemptsource.h"

#include <QMainWindow>
#include <QTimer>

#include <deque>
#include <vector>

class AttemptFilterModel;
class AttemptTableModel;
class StatisticsModel;

namespace Ui {
class BusViewWindow;
}

class BusViewWindow : public QMainWindow {
    Q_OBJECT

public:
    // The table, the counts and the timeline show new attempts at once when they come
    // seldom, and at most this often when they stream: a busy bus costs a few repaints a second.
    static constexpr int kDisplayIntervalMs = 200;
    static constexpr int kStatisticsIntervalMs = 1000;

    explicit BusViewWindow(int maxRows, QWidget *parent = nullptr);
    ~BusViewWindow() override;

    // Replaces the source: the table, the statistics and the timeline start afresh.
    void setSource(AttemptSource *source);

    AttemptTableModel *attemptModel() const { return attempts; }
    StatisticsModel *statisticsModel() const { return statistics; }
    quint64 receivedCount() const { return received; }
    quint64 missedCount() const { return missed; }

private slots:
    void on_action_Attach_triggered();
    void on_action_OpenRecording_triggered();
    void on_action_ExportCsv_triggered();
    void on_action_Quit_triggered();
    void on_action_Pause_toggled(bool paused);
    void on_action_Clear_triggered();
    void on_action_LatestFrame_triggered();
    void on_spinBox_Channel_valueChanged(int channel);
    void on_spinBox_Rt_valueChanged(int rt);
    void on_spinBox_Subaddress_valueChanged(int subaddress);
    void on_comboBox_Direction_currentIndexChanged(int index);
    void on_checkBox_ErrorsOnly_toggled(bool errorsOnly);
    void on_action_FindNext_triggered();
    void on_action_FindPrevious_triggered();
    void on_lineEdit_Find_returnPressed();
    void on_checkBox_Trigger_toggled(bool armed);

    void takeBatch(const AttemptBatch &batch);
    void showSourceState(const QString &state);
    void showSourceFailure(const QString &error);
    void showProgress(int percent);
    void showSelected();
    void showIncoming();
    void refreshStatistics();
    void refreshTimeline();

private:
    void appendToTable(const std::vector<sksim::tap::Attempt> &batch);
    void updateCounts();
    void showBusLoad();
    void showFailure(const QString &title, const QString &text);
    // Reads the Find row into `search`; says why not beside it when it cannot.
    bool readSearch(AttemptSearch &search);
    // Selects the next (or previous) shown row after the current one that matches, round the
    // end of the table.
    void find(int step);
    // With the trigger armed: takes `batch` into the table up to its first match, pauses with
    // the rest held and selects the match. False when nothing in it matches.
    bool trigger(const std::vector<sksim::tap::Attempt> &batch);
    // Adds attempts to those held while paused, keeping the newest up to the table's cap.
    void hold(std::vector<sksim::tap::Attempt>::const_iterator first,
              std::vector<sksim::tap::Attempt>::const_iterator last);
    void selectSourceRow(int row);

    Ui::BusViewWindow *ui;
    AttemptTableModel *attempts;
    AttemptFilterModel *filter;
    StatisticsModel *statistics;
    AttemptSource *source = nullptr;
    QTimer statisticsTimer;
    QTimer displayTimer;
    bool arrivedSinceRefresh = false;
    bool arrivedSinceDisplay = false;
    bool followLatest = true;
    std::vector<sksim::tap::Attempt> incoming;  // received, not yet in the table
    quint64 received = 0;
    quint64 missed = 0;
    // Attempts that arrived while paused, added to the table on resume (at most the table's
    // capacity; older ones are counted as dropped).
    std::deque<sksim::tap::Attempt> held;
    quint64 heldDropped = 0;
    AttemptSearch triggerSearch;    // what the armed trigger waits for
};

#endif
