// SPDX-License-Identifier: Apache-2.0
// busviewwindow.cpp - the bus analyzer's window.
#include "busviewwindow.h"
#include "ui_busviewwindow.h"

#include "attemptdetail.h"
#include "attemptfiltermodel.h"
#include "attempttablemodel.h"
#include "csvexport.h"
#include "livetapsource.h"
#include "recordingsource.h"
#include "statisticsmodel.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QHeaderView>
#include <QInputDialog>
#include <QLocale>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>

using sksim::tap::Attempt;

namespace {

// A cell of the bus-load table: shows its number with `decimals`, sorts by the number.
class NumberItem : public QTableWidgetItem {
public:
    // The text is rounded to `decimals` while `value` keeps the full number, so 12.34 and 12.26
    // both show as "12.3" with one decimal and still sort apart.
    NumberItem(double number, int decimals)
        : QTableWidgetItem(QString::number(number, 'f', decimals)), value(number)
    {
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    bool operator<(const QTableWidgetItem &other) const override
    {
        // Compared as numbers, 9 comes before 10, where the texts would sort the other way. The
        // cast has no check: each item put into a table that sorts this way must be a NumberItem,
        // as showBusLoad() sees to.
        return value < static_cast<const NumberItem &>(other).value;
    }

private:
    double value;
};

} // namespace

// The models are children of the window and chained: `attempts` holds the rows, `filter` picks
// those the view shows. A row number of the view is therefore not one of `attempts`;
// selectSourceRow() maps one way, and find(), showSelected() and refreshTimeline() map the other.
BusViewWindow::BusViewWindow(int maxRows, QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::BusViewWindow),
      attempts(new AttemptTableModel(maxRows, this)),
      filter(new AttemptFilterModel(this)),
      statistics(new StatisticsModel(this))
{
    ui->setupUi(this);
    filter->setAttemptModel(attempts);

    QTableView *table = ui->tableView_Attempts;
    table->setModel(filter);
    // Fixed row heights keep a table of a quarter million rows cheap to lay out and scroll.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    table->setFont(fixed);
    const int digit = QFontMetrics(fixed).horizontalAdvance(QLatin1Char('0'));
    // In digits of the fixed font and in the order of AttemptTableModel::Column. The loop adds two
    // digits of margin, so the time column gets 15 + 2 = 17 digit widths. A column added to the
    // enum needs its width here, at its own place.
    const int widths[AttemptTableModel::ColumnCount] = {15, 3, 3, 12, 8, 12, 6, 4, 8, 8, 20};
    for (int column = 0; column < AttemptTableModel::ColumnCount; ++column)
        table->setColumnWidth(column, widths[column] * digit + 2 * digit);
    // Only after setModel(), which gives the view a new selection model; a connection made earlier
    // would hang on the old one.
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &BusViewWindow::showSelected);
    // The table starts with the focus: a spin box would blink its cursor, twice a second.
    table->setFocus();

    // Sorted by a click on a column's title; by channel, RT and subaddress to begin with.
    auto *sortedStatistics = new QSortFilterProxyModel(this);
    sortedStatistics->setSourceModel(statistics);
    ui->tableView_Statistics->setModel(sortedStatistics);
    ui->tableView_Statistics->sortByColumn(StatisticsModel::ChannelColumn, Qt::AscendingOrder);
    ui->tableView_Statistics->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->tableWidget_BusLoad->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // This sets the header's sort column and order, which showBusLoad() relies on when it turns
    // sorting on again after each fill.
    ui->tableWidget_BusLoad->sortByColumn(0, Qt::AscendingOrder);
    ui->splitter_Statistics->setStretchFactor(1, 1);
    ui->plainTextEdit_Detail->setFont(fixed);
    ui->plainTextEdit_Detail->setMinimumWidth(72 * digit);
    ui->toolButton_FindNext->setDefaultAction(ui->action_FindNext);
    ui->toolButton_FindPrevious->setDefaultAction(ui->action_FindPrevious);
    ui->splitter_Main->setStretchFactor(0, 3);
    ui->splitter_Main->setStretchFactor(1, 2);
    ui->splitter_Bottom->setStretchFactor(0, 3);
    ui->splitter_Bottom->setStretchFactor(1, 1);

    // Texts from outside (a file's name, a source's error, a search) never widen the window:
    // with a minimum width of their own the labels ask no more than that, show what fits of
    // the rest, and the source's tooltip holds the whole text.
    for (QLabel *label : {ui->label_Source, ui->label_FindResult})
        label->setMinimumWidth(20 * digit);

    // The form's size, but never more than the screen it opens on.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        resize(size().boundedTo(screen->availableSize()));

    // Both timers run only while attempts arrive: an idle analyzer does not wake up.
    statisticsTimer.setInterval(kStatisticsIntervalMs);
    // Connected but not started: takeBatch() starts both timers, and each slot stops its own once
    // a tick finds nothing new.
    connect(&statisticsTimer, &QTimer::timeout, this, &BusViewWindow::refreshStatistics);
    displayTimer.setInterval(kDisplayIntervalMs);
    connect(&displayTimer, &QTimer::timeout, this, &BusViewWindow::showIncoming);
    updateCounts();
}

// The source and the form's struct have no parent to delete them. The source goes first, while the
// widgets that its signals lead to can still be reached through `ui`.
BusViewWindow::~BusViewWindow()
{
    delete source;
    delete ui;
}

// The window owns the source from here on and deletes the one before, so `newSource` must be a
// different object. That deletion also cuts the old source's connections.
void BusViewWindow::setSource(AttemptSource *newSource)
{
    delete source;
    source = newSource;
    // Clears before the new source is connected, so that no attempt of the new one is lost and
    // none of the old one stays.
    on_action_Clear_triggered();
    setWindowTitle(tr("%1 - skbusview").arg(source->name()));
    showSourceState(source->name());
    ui->timeline->setFrameTimeKnown(source->isLive());
    connect(source, &AttemptSource::attemptsArrived, this, &BusViewWindow::takeBatch);
    connect(source, &AttemptSource::stateChanged, this, &BusViewWindow::showSourceState);
    connect(source, &AttemptSource::failed, this, &BusViewWindow::showSourceFailure);
    connect(source, &AttemptSource::progressChanged, this, &BusViewWindow::showProgress);
    // Started last, so that what the source emits from within start() already finds its slots.
    source->start();
}

// Each batch is counted and goes to the statistics at once, paused or not; only its way to the
// table differs. It is held while paused, split by a trigger that fires, or else put in `incoming`
// for showIncoming(). While paused the trigger is not looked at and stays armed.
void BusViewWindow::takeBatch(const AttemptBatch &batch)
{
    received += batch.attempts.size();
    missed = batch.missedTotal;
    statistics->add(batch.attempts.data(), batch.attempts.size());
    // Both flags must be set before the calls below: refreshStatistics() and showIncoming() take a
    // cleared flag to mean that nothing came, and stop their timers.
    arrivedSinceRefresh = true;
    arrivedSinceDisplay = true;
    if (!statisticsTimer.isActive()) {
        refreshStatistics();
        statisticsTimer.start();
    }
    if (ui->action_Pause->isChecked()) {
        hold(batch.attempts.begin(), batch.attempts.end());
    } else if (!(ui->checkBox_Trigger->isChecked() && trigger(batch.attempts))) {
        // A recording arrives as fast as it is read: what waits for the display stays within
        // an eighth of the table's cap.
        if (incoming.size() + batch.attempts.size() > size_t(attempts->capacity()) / 8) {
            appendToTable(incoming);
            incoming.clear();
        }
        incoming.insert(incoming.end(), batch.attempts.begin(), batch.attempts.end());
    }
    // With no tick pending the batch shows at once; those that follow within the interval wait for
    // the tick.
    if (!displayTimer.isActive()) {
        showIncoming();
        displayTimer.start();
    }
}

void BusViewWindow::hold(std::vector<Attempt>::const_iterator first,
                         std::vector<Attempt>::const_iterator last)
{
    held.insert(held.end(), first, last);
    if (held.size() > size_t(attempts->capacity())) {
        // The oldest are at the front and go first. With a capacity of 250000, 249000 held and
        // 3000 new ones make an excess of 2000, which is added to heldDropped.
        const size_t excess = held.size() - size_t(attempts->capacity());
        held.erase(held.begin(), held.begin() + ptrdiff_t(excess));
        heldDropped += excess;
    }
}

bool BusViewWindow::trigger(const std::vector<Attempt> &batch)
{
    const auto match = std::find_if(batch.begin(), batch.end(),
                                    [this](const Attempt &a) { return triggerSearch.matches(a); });
    if (match == batch.end())
        return false;
    // The match itself still goes into the table, and what waited in `incoming` goes before it to
    // keep the order of arrival. Of a batch of 10 with its match at index 3, four go to the table
    // and six are held.
    incoming.insert(incoming.end(), batch.begin(), match + 1);
    appendToTable(incoming);
    // Emptied before the pause is set: setChecked() runs on_action_Pause_toggled() at once, which
    // would append the same attempts again.
    incoming.clear();
    ui->action_Pause->setChecked(true);
    hold(match + 1, batch.end());
    // The trigger fires once. Unchecking runs on_checkBox_Trigger_toggled(), which clears the
    // label, so the result text has to be set after it.
    ui->checkBox_Trigger->setChecked(false);
    // The match is the last row appended. Selecting it also ends the following of the latest
    // frame, through showSelected().
    selectSourceRow(attempts->rowCount() - 1);
    ui->label_FindResult->setText(tr("Triggered by %1 at %2 s")
                                      .arg(triggerSearch.description(),
                                           secondsText(sksim::tap::attemptStartNs(*match))));
    updateCounts();
    return true;
}

void BusViewWindow::selectSourceRow(int row)
{
    const QModelIndex shown = filter->mapFromSource(attempts->index(row, 0));
    // The filter hides this row, so the selection stays as it was.
    if (!shown.isValid())
        return;
    ui->tableView_Attempts->setCurrentIndex(shown);
    ui->tableView_Attempts->scrollTo(shown);
}

bool BusViewWindow::readSearch(AttemptSearch &search)
{
    QString error;
    // The combo box's index is cast straight to the enum, so its entries must stand in the order
    // of AttemptSearch::Kind.
    if (search.parse(AttemptSearch::Kind(ui->comboBox_FindKind->currentIndex()), ui->lineEdit_Find->text(), error))
        return true;
    ui->label_FindResult->setText(error);
    return false;
}

void BusViewWindow::find(int step)
{
    AttemptSearch search;
    if (!readSearch(search))
        return;
    const int rows = filter->rowCount();
    const QModelIndex current = ui->tableView_Attempts->currentIndex();
    // Without a current row the search starts just outside the table: at -1 going down, so that
    // row 0 is tried first, or at `rows` going up, so that the last row is.
    const int from = current.isValid() ? current.row() : step > 0 ? -1 : rows;
    for (int k = 1; k <= rows; ++k) {
        // The second `+ rows` keeps the result from going negative. With 10 rows, a step of -1
        // from row 0 gives (-1 % 10 + 10) % 10 = 9. At k == rows a current row comes round to
        // itself, so it is tried last. An empty table never gets to the division.
        const int row = ((from + step * k) % rows + rows) % rows;
        const int sourceRow = filter->mapToSource(filter->index(row, 0)).row();
        if (!search.matches(attempts->attempt(sourceRow)))
            continue;
        selectSourceRow(sourceRow);
        const bool wrapped = step > 0 ? row <= from : row >= from;
        ui->label_FindResult->setText(wrapped ? tr("Went on from the %1").arg(step > 0 ? tr("top") : tr("bottom"))
                                              : QString());
        return;
    }
    ui->label_FindResult->setText(tr("No row shown has %1").arg(search.description()));
}

void BusViewWindow::on_action_FindNext_triggered()
{
    find(1);
}

void BusViewWindow::on_action_FindPrevious_triggered()
{
    find(-1);
}

void BusViewWindow::on_lineEdit_Find_returnPressed()
{
    find(1);
}

void BusViewWindow::on_checkBox_Trigger_toggled(bool armed)
{
    ui->label_FindResult->clear();
    if (!armed)
        return;
    if (!readSearch(triggerSearch)) {
        // Unchecking the box calls this slot again with `armed` false, which clears the label; the
        // reason is kept and put back.
        const QString why = ui->label_FindResult->text();
        ui->checkBox_Trigger->setChecked(false);
        ui->label_FindResult->setText(why);
        return;
    }
    ui->label_FindResult->setText(tr("Waiting for %1").arg(triggerSearch.description()));
}

// Puts what arrived since the last time into the table, the counts and the timeline; the
// display timer stops once a tick finds nothing new.
void BusViewWindow::showIncoming()
{
    // The timer outlives the last batch by one tick, and the next batch after that shows at once
    // again.
    if (!arrivedSinceDisplay) {
        displayTimer.stop();
        return;
    }
    arrivedSinceDisplay = false;
    appendToTable(incoming);
    incoming.clear();
    updateCounts();
}

void BusViewWindow::appendToTable(const std::vector<Attempt> &batch)
{
    if (batch.empty())
        return;
    QScrollBar *scroll = ui->tableView_Attempts->verticalScrollBar();
    // Asked before the rows go in, since they move the maximum. The view follows new rows only if
    // it stood at the end; a user who scrolled up keeps the place.
    const bool atBottom = scroll->value() == scroll->maximum();
    attempts->append(batch);
    if (atBottom)
        ui->tableView_Attempts->scrollToBottom();
    refreshTimeline();
}

void BusViewWindow::updateCounts()
{
    const QLocale locale;
    ui->label_Shown->setText(tr("%1 of %2 rows shown").arg(locale.toString(filter->rowCount()),
                                                          locale.toString(attempts->rowCount())));
    // Dropped adds up two losses: rows the table let go at its cap, and attempts that hold() cut
    // off during a pause.
    ui->label_Counts->setText(tr("Received %1   Retained %2 (cap %3)   Dropped %4   Missed at tap %5")
                                  .arg(locale.toString(received), locale.toString(attempts->rowCount()),
                                       locale.toString(attempts->capacity()),
                                       locale.toString(attempts->droppedCount() + heldDropped),
                                       locale.toString(missed)));
    ui->label_Paused->setText(ui->action_Pause->isChecked()
                                  ? tr("PAUSED: %1 attempts held").arg(locale.toString(quint64(held.size()) + heldDropped))
                                  : QString());
}

void BusViewWindow::showSourceState(const QString &state)
{
    ui->label_Source->setText(state);
    ui->label_Source->setToolTip(state);
}

void BusViewWindow::showProgress(int percent)
{
    ui->progressBar_Loading->setValue(percent);
    ui->progressBar_Loading->setVisible(percent < 100);
}

void BusViewWindow::showSourceFailure(const QString &error)
{
    const QString text = tr("%1: %2").arg(source->name(), error);
    // The label is set first because the message box blocks here until it is closed.
    showSourceState(text);
    showFailure(tr("Open Recording"), text);
}

void BusViewWindow::showFailure(const QString &title, const QString &text)
{
    QMessageBox::critical(this, title, text);
}

// Runs whenever the current row changes, by a click, find() or the trigger. A valid row pins the
// timeline to its frame until on_action_LatestFrame_triggered() lets it follow again.
void BusViewWindow::showSelected()
{
    const QModelIndex current = ui->tableView_Attempts->currentIndex();
    if (!current.isValid()) {
        ui->plainTextEdit_Detail->clear();
        return;
    }
    const int row = filter->mapToSource(current).row();
    ui->plainTextEdit_Detail->setPlainText(attemptDetailText(attempts->attempt(row)));
    followLatest = false;
    refreshTimeline();
}

void BusViewWindow::refreshStatistics()
{
    // After an interval without attempts the timer stops. A recording keeps its last figures, but
    // a live source is refreshed once more, so that its load covers the quiet interval rather than
    // the last busy one.
    if (!arrivedSinceRefresh) {
        statisticsTimer.stop();
        if (!source->isLive())
            return;
    }
    arrivedSinceRefresh = false;
    statistics->refresh(source->isLive() ? StatisticsModel::SincePreviousRefresh
                                         : StatisticsModel::SinceFirstAttempt);
    showBusLoad();
}

// One row per channel, whatever their number, so that a card of 32 channels or a recording of
// hundreds of channel IDs scrolls in the table rather than widening the window.
void BusViewWindow::showBusLoad()
{
    QTableWidget *table = ui->tableWidget_BusLoad;
    const std::vector<StatisticsModel::BusLoad> &loads = statistics->busLoad();
    // With sorting on, a row could move as soon as its first cell is set, and the remaining cells
    // would land in another row. Turning it on again sorts by the column and order that the header
    // shows.
    table->setSortingEnabled(false);
    table->setRowCount(int(loads.size()));
    for (int row = 0; row < int(loads.size()); ++row) {
        const StatisticsModel::BusLoad &load = loads[size_t(row)];
        table->setItem(row, 0, new NumberItem(load.channel, 0));
        table->setItem(row, 1, new NumberItem(load.percent[0], 1));
        table->setItem(row, 2, new NumberItem(load.percent[1], 1));
    }
    table->setSortingEnabled(true);
}

// The frame of the selected attempt or, following, the newest frame of the channel that the
// filter picks (else of the newest attempt). Called as attempts arrive, so that a frame still
// on the bus fills in.
void BusViewWindow::refreshTimeline()
{
    int row = attempts->rowCount() - 1;
    if (!followLatest) {
        const QModelIndex current = ui->tableView_Attempts->currentIndex();
        // Nothing selected and not following: the timeline keeps the frame it has.
        if (!current.isValid())
            return;
        row = filter->mapToSource(current).row();
    } else if (const int channel = ui->spinBox_Channel->value(); channel != AttemptFilterModel::kAny) {
        // Walks back from the newest row and ends at -1 if the channel has none, in which case the
        // old frame stays. An empty table starts at -1 and does the same.
        while (row >= 0 && attempts->attempt(row).channel != channel)
            --row;
    }
    if (row >= 0)
        ui->timeline->setFrame(attempts->frameOf(row));
}

void BusViewWindow::on_action_Attach_triggered()
{
    bool ok = false;
    const QString card = QInputDialog::getText(this, tr("Attach to Card"),
                                               tr("Card name (empty for the default card):"),
                                               QLineEdit::Normal, QString(), &ok);
    // `ok` tells a cancelled dialog from an empty name that was accepted, which stands for the
    // default card.
    if (ok)
        setSource(new LiveTapSource(card.trimmed()));
}

void BusViewWindow::on_action_OpenRecording_triggered()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open Chapter 10 Recording"), QString(),
                                                      tr("Chapter 10 files (*.ch10 *.c10);;All files (*)"));
    if (!path.isEmpty())
        setSource(new RecordingSource(path));
}

void BusViewWindow::on_action_ExportCsv_triggered()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Export CSV"), QStringLiteral("attempts.csv"),
                                                      tr("CSV files (*.csv)"));
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    // Each step runs only if the one before succeeded. QSaveFile replaces the target only in
    // commit(), so a failed export leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || !writeAttemptsCsv(*filter, file) || !file.commit())
        showFailure(tr("Export CSV"), tr("Could not write %1: %2").arg(path, file.errorString()));
}

void BusViewWindow::on_action_Quit_triggered()
{
    close();
}

void BusViewWindow::on_action_Pause_toggled(bool paused)
{
    // The table holds still with everything that came before the pause, and takes on resume
    // everything that came during it.
    appendToTable(incoming);
    // Emptied at once so that showIncoming() does not append the same attempts again. Until resume
    // new ones go to `held`, which keeps the two in order of arrival.
    incoming.clear();
    if (!paused) {
        appendToTable(std::vector<Attempt>(held.begin(), held.end()));
        held.clear();
    }
    updateCounts();
}

// Also run by setSource(). It leaves the pause and an armed trigger as they are.
void BusViewWindow::on_action_Clear_triggered()
{
    attempts->clear();
    statistics->clear();
    held.clear();
    incoming.clear();
    heldDropped = 0;
    received = 0;
    missed = 0;
    ui->timeline->setFrame({});
    ui->plainTextEdit_Detail->clear();
    ui->progressBar_Loading->hide();
    // Stopped so that the next batch refreshes the statistics at once instead of waiting for a
    // tick.
    statisticsTimer.stop();
    arrivedSinceRefresh = false;
    showBusLoad();
    // Comes last because it updates the count labels, which need the counters and models already
    // cleared.
    on_action_LatestFrame_triggered();
}

void BusViewWindow::on_action_LatestFrame_triggered()
{
    // This drops the current row as well as the selection, so showSelected() runs without a row
    // and empties the detail.
    ui->tableView_Attempts->selectionModel()->clear();
    followLatest = true;
    refreshTimeline();
    updateCounts();
}

void BusViewWindow::on_spinBox_Channel_valueChanged(int channel)
{
    filter->setChannel(channel);
    updateCounts();
    // Only this filter refreshes the timeline, because the followed frame is picked by channel;
    // the RT, subaddress, direction and error filters do not affect it.
    refreshTimeline();
}

void BusViewWindow::on_spinBox_Rt_valueChanged(int rt)
{
    filter->setRt(rt);
    updateCounts();
}

void BusViewWindow::on_spinBox_Subaddress_valueChanged(int subaddress)
{
    filter->setSubaddress(subaddress);
    updateCounts();
}

void BusViewWindow::on_comboBox_Direction_currentIndexChanged(int index)
{
    // Cast straight from the index: the entries in the form must keep the order of
    // AttemptFilterModel::Direction.
    filter->setDirection(AttemptFilterModel::Direction(index));
    updateCounts();
}

void BusViewWindow::on_checkBox_ErrorsOnly_toggled(bool errorsOnly)
{
    filter->setErrorsOnly(errorsOnly);
    updateCounts();
}
