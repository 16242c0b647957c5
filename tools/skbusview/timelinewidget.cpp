// SPDX-License-Identifier: Apache-2.0
// timelinewidget.cpp - one major frame of one channel drawn to scale.
#include "timelinewidget.h"

#include "attempttablemodel.h"

#include "attempttext.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace timeline;

namespace {

// Draws a frame's bus traffic on a time axis and lets the user zoom, pan and inspect it. setFrame
// keeps the attempts, has layoutFrame turn them into boxes, spans and links in microseconds, and
// asks for a repaint; nothing is stored in pixels. The view is just viewStartUs and usPerPixel,
// and painting and hit testing both go through xOf and laneRect, so what is drawn and what is
// picked agree. Wheel and drag change those two values and set userView, which stops setFrame and
// resizeEvent from fitting the view again until a double click or a frame of another channel
// clears it.
constexpr double kLabelWidth = 64;
constexpr double kCaptionHeight = 24;
constexpr double kRulerHeight = 22;
constexpr double kMinLaneHeight = 40;
constexpr double kMaxLaneHeight = 120;
constexpr double kLaneSpacing = 12;
constexpr double kLegendHeight = 24;
constexpr double kMinUsPerPixel = 0.01;   // a word 2000 pixels wide

const QColor kBackground(0x1B, 0x1F, 0x24);
const QColor kLaneBackground(0x23, 0x29, 0x30);
const QColor kGrid(0x33, 0x3A, 0x43);
const QColor kText(0xC9, 0xD1, 0xD9);
const QColor kDimText(0x7D, 0x87, 0x92);
const QColor kCommand(0x3D, 0x8B, 0xD9);
const QColor kStatus(0x2F, 0xB3, 0x78);
const QColor kData(0x6E, 0x7C, 0x91);
const QColor kBad(0xE5, 0x48, 0x4D);
const QColor kRetry(0xF0, 0xA7, 0x30);
const QColor kFrameLine(0xB8, 0xC4, 0xD0);
const QColor kMinorFrameLine(0x6B, 0x78, 0x86);
const QColor kAsync(0xA7, 0x7B, 0xE8);

// A bad word is red whatever its kind, so the flag is tested before the switch. Async recolours
// command words alone; status and data words of an asynchronous transfer keep their usual colour.
// Lateness is not a colour: paintWords shows it by the brush pattern.
QColor wordColour(const WordBox &box)
{
    if (box.bad)
        return kBad;
    switch (box.kind) {
    case WordKind::Command: return box.async ? kAsync : kCommand;
    case WordKind::Status: return kStatus;
    case WordKind::Data: break;
    }
    return kData;
}

// A tick step of 1, 2 or 5 times a power of ten that leaves at least `minPixels` between ticks.
double tickStep(double usPerPixel, double minPixels)
{
    // The spacing wanted, in microseconds. At 1 us per pixel and 90 pixels raw is 90 and power is
    // 10, so 10, 20 and 50 are too small and the step becomes 100. usPerPixel must be above zero
    // for the logarithm.
    const double raw = usPerPixel * minPixels;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw)
            return m * power;
    // Reached only if rounding in log10 or pow leaves 10 * power just below raw.
    return 10 * power;
}

// Unit and decimals follow the tick step, not the value, so the labels along one ruler share a
// format: with a step of 2000 the tick at 4000 us reads "4.0 ms", with a step of 500 it reads
// "4000 µs".
QString timeText(double us, double step)
{
    if (step >= 1000)
        return QString::number(us / 1000.0, 'f', step >= 10000 ? 0 : 1) + QStringLiteral(" ms");
    return QString::number(us, 'f', step >= 1 ? 0 : 1) + QStringLiteral(" \u00B5s");
}

QString durationText(double us)
{
    return us >= 1000 ? QString::number(us / 1000.0, 'f', 3) + QStringLiteral(" ms")
                      : QString::number(us, 'f', 1) + QStringLiteral(" \u00B5s");
}

} // namespace

TimelineWidget::TimelineWidget(QWidget *parent) : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and the hover outline
    // and tooltip need them without one.
    setMouseTracking(true);
    // Tells Qt not to clear the background first, so paintEvent has to cover the whole widget
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::WheelFocus);
}

QSize TimelineWidget::sizeHint() const { return {900, 240}; }

QSize TimelineWidget::minimumSizeHint() const
{
    // Comes to 174 pixels high: 24 + 22 + 80 + 12 + 24 + 12. The last 12 is the same allowance
    // that laneHeight subtracts, so at this height the lanes get exactly their minimum.
    return {300, int(kCaptionHeight + kRulerHeight + 2 * kMinLaneHeight + kLaneSpacing + kLegendHeight + 12)};
}

void TimelineWidget::setFrame(const std::vector<sksim::tap::Attempt> &frame)
{
    // Has to be worked out before layout is replaced below, as it compares the new channel with
    // the one still shown. The empty test also guards front(). An empty frame counts as another
    // channel, so it drops the user's view.
    const bool otherChannel = !hasFrame || frame.empty() || frame.front().channel != layout.channel;
    // Kept next to the layout because wordDescription uses a box's attempt number as an index into
    // this vector; the two must be replaced together.
    attempts = frame;
    layout = layoutFrame(attempts);
    hasFrame = !attempts.empty();
    // The old index pointed into the previous layout's words and could now be out of range or mark
    // an unrelated word.
    hovered = -1;
    if (otherChannel)
        userView = false;
    if (!userView)
        fitToFrame();
    update();
}

// Sets the scale and start but leaves userView alone, so a caller that wants the fit to last must
// clear the flag, as the double click does.
void TimelineWidget::fitToFrame()
{
    // From the frame's start to its last word or timeout: the gap after the last attempt runs
    // to the next frame, most of a frame time away.
    const double first = layout.words.empty() ? 0.0 : std::min(0.0, layout.words.front().startUs);
    // At least 1 us, so that an empty layout still gives a range above zero.
    const double last = std::max(layout.endUs, 1.0);
    const double width = std::max(1.0, plotArea().width());
    // Three percent of the range plus one word time on either side. For words from 0 to 10000 us
    // and a kWordUs of 20 the margin is 320, the range shown 10640 us, and a plot 828 pixels wide
    // gets about 12.85 us per pixel.
    const double margin = (last - first) * 0.03 + kWordUs;
    viewStartUs = first - margin;
    usPerPixel = std::max(kMinUsPerPixel, (last - first + 2 * margin) / width);
    update();
}

// The lanes share the height that the caption, the ruler and the legend leave.
double TimelineWidget::laneHeight() const
{
    const double free = height() - kCaptionHeight - kRulerHeight - kLaneSpacing - kLegendHeight - 12;
    // At the hinted height of 240, 146 pixels are free and two lanes get 73 each. Below the
    // minimum the lanes keep 40 pixels and run past the widget's edge; above the maximum the rest
    // stays empty below the legend, which follows the plot.
    return std::clamp(free / kLanes, kMinLaneHeight, kMaxLaneHeight);
}

QRectF TimelineWidget::plotArea() const
{
    const double top = kCaptionHeight + kRulerHeight;
    // The width is held at 1 or more because the scale is computed by dividing by it. The height
    // has room for one spacing, the one between two lanes.
    return QRectF(kLabelWidth, top, std::max(1.0, width() - kLabelWidth - 8.0),
                  kLanes * laneHeight() + kLaneSpacing);
}

QRectF TimelineWidget::laneRect(int lane) const
{
    const QRectF plot = plotArea();
    const double height = laneHeight();
    return QRectF(plot.left(), plot.top() + lane * (height + kLaneSpacing), plot.width(), height);
}

double TimelineWidget::visibleEndUs() const { return usAt(plotArea().right()); }

// Exact inverse of usAt: viewStartUs lies at x = kLabelWidth, the plot's left edge. Results may
// fall outside the plot, so callers clip or skip. usPerPixel is never zero, since both fitting and
// zooming keep it at kMinUsPerPixel or more.
double TimelineWidget::xOf(double us) const { return kLabelWidth + (us - viewStartUs) / usPerPixel; }

double TimelineWidget::usAt(double x) const { return viewStartUs + (x - kLabelWidth) * usPerPixel; }

// Returns an index into layout.words, or -1 over empty space. The hit area spans the full lane
// height, more than the box drawn. Where widened words overlap, the first in layout order wins.
int TimelineWidget::wordAt(const QPointF &position) const
{
    for (size_t i = 0; i < layout.words.size(); ++i) {
        const WordBox &box = layout.words[i];
        const QRectF lane = laneRect(box.lane);
        // At least 3 pixels to hit, so that words stay pickable when zoomed far out.
        const double left = xOf(box.startUs);
        const double right = std::max(xOf(box.endUs), left + 3);
        // The right edge is exclusive, so a point on the border of two touching words belongs to
        // the later one.
        if (position.x() >= left && position.x() < right && position.y() >= lane.top()
            && position.y() < lane.bottom())
            return int(i);
    }
    return -1;
}

QString TimelineWidget::wordDescription(const WordBox &box) const
{
    // The box must come from the current layout, or its attempt number does not fit this vector.
    const sksim::tap::Attempt &a = attempts[size_t(box.attempt)];
    QString kind;
    switch (box.kind) {
    case WordKind::Command: kind = tr("Command word"); break;
    case WordKind::Status: kind = tr("Status word"); break;
    case WordKind::Data: kind = tr("Data word"); break;
    }
    // Each arg call fills the lowest numbered placeholders still left, so the calls must stay in
    // the order of the numbers; the call with three strings fills %3 to %5 at once.
    QString text = QStringLiteral("%1 %2 of %3: %4\nbus %5   %6 \u2013 %7 \u00B5s")
                       .arg(kind)
                       .arg(box.word)
                       .arg(QString::fromStdString(analyzer::commandText(a.words[0])),
                            hexWord(box.value),
                            QString::fromStdString(analyzer::busName(a.bus)))
                       .arg(box.startUs, 0, 'f', 1)
                       .arg(box.endUs, 0, 'f', 1);
    // The attempt's flag decides which side is named: a word sent bad by the BC or one received
    // bad.
    if (box.bad)
        text += a.flags & sksim::tap::kBcWordBad ? tr("\nsent bad by the BC") : tr("\nreceived bad");
    if (box.late)
        text += tr("\nlate: after the BC's no-response timeout");
    if (box.async)
        text += tr("\nasynchronous: sent by the host outside the schedule");
    return text;
}

// Scales the view so that the time under pixel x stays there. A factor below 1 zooms in.
void TimelineWidget::zoomAround(double x, double factor)
{
    userView = true;
    // Taken with the old scale, so it must come before usPerPixel changes. With the view starting
    // at 0 and 10 us per pixel, x = 264 is 2000 us; a factor of 0.8 gives 8 us per pixel, and the
    // start moves to 2000 - 200 * 8 = 400.
    const double anchorUs = usAt(x);
    const double span = std::max(layout.endUs, layout.periodUs) + 1000;
    // Zooming out stops when the plot shows four times the span: 10000 us on 828 pixels allows
    // about 48 us per pixel. The outer max keeps the upper limit from falling below the lower one,
    // which std::clamp requires.
    const double maxUsPerPixel = std::max(kMinUsPerPixel, 4 * span / std::max(1.0, plotArea().width()));
    usPerPixel = std::clamp(usPerPixel * factor, kMinUsPerPixel, maxUsPerPixel);
    viewStartUs = anchorUs - (x - kLabelWidth) * usPerPixel;
    update();
}

void TimelineWidget::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    // A usual wheel notch is 120 units. One notch up gives 1.25 to the power -1, or 0.8, and zooms
    // in; finer wheels and touchpads give fractions of that. Vertical movement wins when both axes
    // move.
    if (delta.y() != 0)
        zoomAround(event->position().x(), std::pow(1.25, -delta.y() / 120.0));
    else if (delta.x() != 0) {
        // A horizontal notch pans by 40 pixels at any zoom, since the distance is multiplied by
        // the current scale.
        viewStartUs -= delta.x() / 120.0 * 40 * usPerPixel;
        userView = true;
        update();
    }
    event->accept();
}

void TimelineWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    dragging = true;
    userView = true;
    // A drag is measured from this fixed point and start time rather than added up move by move,
    // so rounding does not build up and returning the pointer restores the view.
    dragAnchorX = event->position().x();
    dragAnchorStartUs = viewStartUs;
    setCursor(Qt::ClosedHandCursor);
}

void TimelineWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging) {
        viewStartUs = dragAnchorStartUs - (event->position().x() - dragAnchorX) * usPerPixel;
        update();
        // Skips the hit test, so the hover outline and tooltip do not change during a pan.
        return;
    }
    const int word = wordAt(event->position());
    // Repaints only when the pointer enters another word or leaves one; the tooltip below is still
    // refreshed on every move so that it follows the pointer.
    if (word != hovered) {
        hovered = word;
        update();
    }
    if (word >= 0)
        QToolTip::showText(event->globalPosition().toPoint(),
                           wordDescription(layout.words[size_t(word)]), this);
    else
        QToolTip::hideText();
}

void TimelineWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && dragging) {
        dragging = false;
        unsetCursor();
    }
}

// The base class would pass the event on to mousePressEvent, which would start a drag and set
// userView again; this override must not call it.
void TimelineWidget::mouseDoubleClickEvent(QMouseEvent *)
{
    userView = false;
    fitToFrame();
}

void TimelineWidget::resizeEvent(QResizeEvent *)
{
    // A view chosen by the user keeps its start and scale, so a wider widget shows more time
    // instead of larger words.
    if (!userView)
        fitToFrame();
}

void TimelineWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);

    for (int lane = 0; lane < kLanes; ++lane) {
        const QRectF r = laneRect(lane);
        painter.fillRect(r, kLaneBackground);
        painter.setPen(kText);
        painter.drawText(QRectF(0, r.top(), kLabelWidth - 8, r.height()),
                         Qt::AlignRight | Qt::AlignVCenter, lane ? tr("BUS B") : tr("BUS A"));
    }
    // Caption and ruler come before the test for a frame, so an empty widget still shows its axis.
    // Later painting covers earlier: the grid lies under the words, and the retry arrows lie on
    // top.
    paintCaption(painter);
    paintRuler(painter);
    if (!hasFrame) {
        painter.setPen(kDimText);
        painter.drawText(plotArea(), Qt::AlignCenter, tr("No frame yet"));
        paintLegend(painter);
        return;
    }
    painter.save();
    // Keeps zoomed words off the bus labels. The clip reaches up into the ruler strip because the
    // frame lines start 8 pixels above the plot and a retry arc on the upper lane rises above it
    // too.
    painter.setClipRect(plotArea().adjusted(0, -kRulerHeight, 0, 0));
    paintFrameBounds(painter);
    paintSpans(painter);
    paintWords(painter);
    paintRetries(painter);
    painter.restore();
    paintLegend(painter);
}

// Changes the caption only, and there only when the layout has no frame time above zero.
void TimelineWidget::setFrameTimeKnown(bool known)
{
    frameTimeKnown = known;
    update();
}

QString TimelineWidget::captionText() const
{
    if (!hasFrame)
        return tr("Timeline");
    int transfers = 0;
    // Adds 1 for an attempt that is not a retry: retry values 0, 1, 0 make 2 transfers and 3
    // attempts.
    for (const sksim::tap::Attempt &a : attempts)
        transfers += a.retry == 0;
    const QString frameTime = layout.periodUs > 0 ? tr("frame time %1").arg(durationText(layout.periodUs))
                              : frameTimeKnown   ? tr("frames back to back")
                                                 : tr("frame time not recorded");
    return tr("Channel %1   pass %2   %3   %4 transfers, %5 attempts")
        .arg(layout.channel)
        .arg(layout.pass)
        .arg(frameTime)
        .arg(transfers)
        .arg(attempts.size());
}

void TimelineWidget::paintCaption(QPainter &painter) const
{
    const QRectF r(8, 0, width() - 16, kCaptionHeight);
    painter.setPen(kText);
    painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, captionText());
    if (!hasFrame)
        return;
    int timeouts = 0;
    for (const Span &span : layout.spans)
        timeouts += span.kind == SpanKind::NoResponse;
    QStringList alarms;
    // The excess past the frame time: an end at 10250 us in a frame of 10000 us shows "+250.0 µs".
    if (layout.overrun)
        alarms << tr("FRAME OVERRUN +%1").arg(durationText(layout.endUs - layout.periodUs));
    const auto minorOverruns = std::count_if(layout.minorFrames.begin(), layout.minorFrames.end(),
                                             [](const MinorFrame &minor) { return minor.overrun; });
    if (minorOverruns)
        alarms << tr("MINOR FRAME OVERRUN \u00D7%1").arg(minorOverruns);
    if (timeouts)
        alarms << tr("NO RESPONSE \u00D7%1").arg(timeouts);
    if (!layout.retries.empty())
        alarms << tr("RETRY \u00D7%1").arg(layout.retries.size());
    QFont bold = painter.font();
    bold.setBold(true);
    painter.save();
    painter.setFont(bold);
    // Red if anything overran or timed out; the retry colour remains for the case where retries
    // are the sole alarm. With no alarms the joined text is empty and nothing shows.
    painter.setPen(layout.overrun || minorOverruns || timeouts ? kBad : kRetry);
    painter.drawText(r, Qt::AlignRight | Qt::AlignVCenter, alarms.join(QStringLiteral("   ")));
    painter.restore();
}

void TimelineWidget::paintRuler(QPainter &painter) const
{
    const QRectF plot = plotArea();
    const double step = tickStep(usPerPixel, 90);
    // Rounds up to a multiple of the step, so ticks stay on round times while the view pans: a
    // left edge at 1300 us with a step of 500 starts at 1500.
    const double firstTick = std::ceil(usAt(plot.left()) / step) * step;
    for (double us = firstTick; xOf(us) <= plot.right(); us += step) {
        const double x = xOf(us);
        painter.setPen(kGrid);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(kDimText);
        painter.drawLine(QPointF(x, plot.top() - 5), QPointF(x, plot.top()));
        painter.drawText(QRectF(x - 60, kCaptionHeight, 120, kRulerHeight - 6), Qt::AlignCenter,
                         timeText(us, step));
    }
}

void TimelineWidget::paintFrameBounds(QPainter &painter) const
{
    const QRectF plot = plotArea();
    // Tints the time from the nominal frame end to the last activity. Being translucent and
    // painted before the words, it leaves lanes and words readable.
    if (layout.overrun) {
        const QRectF over(QPointF(xOf(layout.periodUs), plot.top()),
                          QPointF(xOf(layout.endUs), plot.bottom()));
        QColor fill = kBad;
        fill.setAlpha(60);
        painter.fillRect(over, fill);
    }
    paintMinorFrames(painter);
    QPen pen(kFrameLine, 1, Qt::DashLine);
    painter.setPen(pen);
    painter.drawLine(QPointF(xOf(0), plot.top() - 8), QPointF(xOf(0), plot.bottom()));
    // A period of 0 means there is no frame end to mark, so only the start line is drawn.
    if (layout.periodUs > 0) {
        pen.setColor(layout.overrun ? kBad : kFrameLine);
        painter.setPen(pen);
        const double x = xOf(layout.periodUs);
        painter.drawLine(QPointF(x, plot.top() - 8), QPointF(x, plot.bottom()));
        painter.drawText(QRectF(x + 4, plot.bottom() - 16, 160, 14), Qt::AlignLeft,
                         tr("frame end"));
    }
}

// Each minor frame's start, numbered in the pass; where one overran, the time past its end.
void TimelineWidget::paintMinorFrames(QPainter &painter) const
{
    const QRectF plot = plotArea();
    for (size_t i = 0; i < layout.minorFrames.size(); ++i) {
        const MinorFrame &minor = layout.minorFrames[i];
        const double endUs = minor.startUs + minor.timeUs;
        if (minor.overrun) {
            // The tint ends where the next minor frame really began: a frame from 0 lasting 10000
            // us, followed by one at 10400, is tinted for 400 us. The last one has no successor
            // and uses the layout's end, never earlier than its own.
            const double nextUs = i + 1 < layout.minorFrames.size()
                                      ? layout.minorFrames[i + 1].startUs
                                      : std::max(layout.endUs, endUs);
            QColor fill = kBad;
            fill.setAlpha(60);
            painter.fillRect(QRectF(QPointF(xOf(endUs), plot.top()), QPointF(xOf(nextUs), plot.bottom())),
                             fill);
            painter.setPen(QPen(kBad, 1, Qt::DotLine));
            painter.drawLine(QPointF(xOf(endUs), plot.top()), QPointF(xOf(endUs), plot.bottom()));
        }
        const double x = xOf(minor.startUs);
        painter.setPen(QPen(kMinorFrameLine, 1, Qt::DashLine));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        // Its number in the space between the lanes, clear of the words.
        const double between = laneRect(0).bottom();
        painter.setPen(minor.overrun ? kBad : kDimText);
        painter.drawText(QRectF(x + 4, between - 2, 160, kLaneSpacing + 4),
                         Qt::AlignLeft | Qt::AlignVCenter, tr("minor frame %1").arg(i + 1));
    }
}

void TimelineWidget::paintSpans(QPainter &painter) const
{
    for (const Span &span : layout.spans) {
        const QRectF lane = laneRect(span.lane);
        const double left = xOf(span.startUs);
        const double right = xOf(span.endUs);
        const double mid = lane.center().y();
        switch (span.kind) {
        case SpanKind::NoResponse: {
            const QRectF box(QPointF(left, lane.top() + 8), QPointF(right, lane.bottom() - 8));
            painter.fillRect(box, QBrush(kBad, Qt::BDiagPattern));
            painter.setPen(QPen(kBad, 1.5));
            painter.drawRect(box);
            // The hatched box is always drawn; its text is left out when the box is too narrow to
            // hold it.
            if (box.width() > 90)
                painter.drawText(box, Qt::AlignCenter, tr("NO RESPONSE"));
            break;
        }
        case SpanKind::Response:
        case SpanKind::Gap: {
            const bool response = span.kind == SpanKind::Response;
            painter.setPen(QPen(response ? kStatus.darker(130) : kDimText, 1,
                                response ? Qt::SolidLine : Qt::DotLine));
            painter.drawLine(QPointF(left, mid), QPointF(right, mid));
            // The times of the table, in the standard's measure: 2 us more than the silence drawn.
            const QString label = span.tenthsUs
                                      ? QString::fromStdString(analyzer::tenthsText(span.tenthsUs))
                                      : QString();
            // The label needs its own width plus 4 pixels, so it vanishes on zooming out rather
            // than running into the neighbouring words. A span with tenthsUs of 0 has an empty
            // label.
            if (right - left > painter.fontMetrics().horizontalAdvance(label) + 4) {
                painter.setPen(response ? kStatus : kDimText);
                painter.drawText(QRectF(left, lane.bottom() - 16, right - left, 14), Qt::AlignCenter, label);
            }
            break;
        }
        }
    }
}

void TimelineWidget::paintWords(QPainter &painter) const
{
    const QRectF plot = plotArea();
    for (size_t i = 0; i < layout.words.size(); ++i) {
        const WordBox &box = layout.words[i];
        const double left = xOf(box.startUs);
        const double right = xOf(box.endUs);
        // Words wholly outside the plot are skipped before any painting, which matters when a long
        // frame is zoomed in.
        if (right < plot.left() || left > plot.right())
            continue;
        const QRectF lane = laneRect(box.lane);
        // A pixel of space between words wide enough to spare it, so that each shows as a box.
        QRectF r(QPointF(left, lane.top() + 6), QPointF(std::max(right, left + 1), lane.bottom() - 20));
        if (r.width() >= 4)
            r.setRight(r.right() - 1);
        // A late word is on the bus, but the BC took none: hatched, not solid.
        painter.fillRect(r, box.late ? QBrush(wordColour(box), Qt::Dense4Pattern)
                                     : QBrush(wordColour(box)));
        // hovered is an index from wordAt into this same vector; -1 matches no word.
        if (int(i) == hovered) {
            painter.setPen(QPen(Qt::white, 2));
            painter.drawRect(r);
        }
        // At 0.5 us per pixel a 20 us word is 40 pixels wide, 39 after the spacing, and shows its
        // value; at 1 us per pixel it does not.
        if (r.width() > 34) {
            painter.setPen(Qt::white);
            painter.drawText(r, Qt::AlignCenter, hexWord(box.value));
        }
    }
}

void TimelineWidget::paintRetries(QPainter &painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    for (const RetryLink &link : layout.retries) {
        const QRectF from = laneRect(link.fromLane);
        const QRectF to = laneRect(link.toLane);
        const bool sameLane = link.fromLane == link.toLane;
        // Tells whether the arrow enters the target lane from above. A retry on the same lane
        // counts as down because its arc comes back from above.
        const bool down = sameLane || link.toLane > link.fromLane;
        // Between lanes an S from the failed attempt's end to the retry's command; on one
        // lane an arc above it.
        const QPointF start(xOf(link.fromUs), sameLane || !down ? from.top() + 6 : from.bottom() - 4);
        const QPointF end(xOf(link.toUs), down ? to.top() + 6 : to.bottom() - 4);
        QPainterPath path(start);
        if (sameLane)
            path.cubicTo(start - QPointF(0, 16), end - QPointF(0, 16), end);
        else
            path.cubicTo(QPointF(start.x() + 30, start.y()), QPointF(end.x() - 30, end.y()), end);
        painter.setPen(QPen(kRetry, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        // Puts the arrowhead's base 8 pixels behind its tip: above the tip when the arrow points
        // down, below it when it points up.
        const double dir = down ? 1 : -1;
        QPolygonF head;
        head << end << end + QPointF(-5, -8 * dir) << end + QPointF(5, -8 * dir);
        painter.setBrush(kRetry);
        painter.drawPolygon(head);
        painter.setPen(kRetry);
        painter.drawText(QPointF(std::max(start.x(), end.x()) + 8, (start.y() + end.y()) / 2 + 4),
                         tr("RETRY"));
    }
    // The painter is shared with the legend, so the hint is put back for what is drawn next.
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void TimelineWidget::paintLegend(QPainter &painter) const
{
    // Placed from the plot's bottom, not the widget's, so the legend stays close to the lanes when
    // their height is capped.
    const double y = plotArea().bottom() + 8;
    double x = kLabelWidth;
    const struct {
        QColor colour;
        const char *name;
        Qt::BrushStyle style;
    } items[] = {{kCommand, "Command", Qt::SolidPattern}, {kStatus, "Status", Qt::SolidPattern},
                 {kData, "Data", Qt::SolidPattern}, {kBad, "Bad word", Qt::SolidPattern},
                 {kBad, "No response", Qt::BDiagPattern}, {kStatus, "Late word", Qt::Dense4Pattern},
                 {kRetry, "Retry", Qt::SolidPattern}, {kAsync, "Async command", Qt::SolidPattern}};
    for (const auto &item : items) {
        painter.fillRect(QRectF(x, y + 3, 12, 10), QBrush(item.colour, item.style));
        painter.setPen(kDimText);
        const QString name = tr(item.name);
        painter.drawText(QPointF(x + 16, y + 12), name);
        // The 28 pixels are the 12 of the swatch, 4 before the name and 12 before the next item;
        // the measured name makes room for translations of any length.
        x += 28 + painter.fontMetrics().horizontalAdvance(name);
    }
    // The hint gets whatever width the items left, since x now stands after the last one.
    painter.drawText(QRectF(x, y, width() - x - 8, 16), Qt::AlignRight | Qt::AlignVCenter,
                     tr("wheel: zoom   drag: pan   double-click: fit"));
}
