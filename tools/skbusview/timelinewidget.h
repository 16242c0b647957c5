/* SPDX-License-Identifier: Apache-2.0 */
// timelinewidget.h - one major frame of one channel drawn to scale: a lane per bus, each word
// a box of its 20 us, the response times, timeouts and gaps as the spaces between them.
// The wheel zooms around the pointer, a drag pans, a double click fits the frame, and the
// pointer over a word tells its value.
#ifndef TIMELINEWIDGET_H
#define TIMELINEWIDGET_H

#include "timelinelayout.h"

#include <QWidget>

class TimelineWidget : public QWidget {
    Q_OBJECT

public:
    explicit TimelineWidget(QWidget *parent = nullptr);

    // Shows the attempts of one pass of one channel, fitted to the widget until the user zooms
    // or pans; that view then stays while frames of the same channel follow each other, until
    // a double click or another channel fits the frame again.
    void setFrame(const std::vector<sksim::tap::Attempt> &attempts);
    const timeline::FrameLayout &frameLayout() const { return layout; }
    // A card's tap gives the frame time (0: passes back to back); a recording does not.
    void setFrameTimeKnown(bool known);
    // The caption's text above the lanes: channel, pass, frame time, transfers and attempts.
    QString captionText() const;
    void fitToFrame();
    // The bus time shown, in us from the frame's start, at the plot's left and right edges.
    double visibleStartUs() const { return viewStartUs; }
    double visibleEndUs() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    double laneHeight() const;
    QRectF plotArea() const;
    QRectF laneRect(int lane) const;
    double xOf(double us) const;
    double usAt(double x) const;
    int wordAt(const QPointF &position) const;
    QString wordDescription(const timeline::WordBox &box) const;
    void zoomAround(double x, double factor);

    void paintCaption(QPainter &painter) const;
    void paintRuler(QPainter &painter) const;
    void paintFrameBounds(QPainter &painter) const;
    void paintMinorFrames(QPainter &painter) const;
    void paintSpans(QPainter &painter) const;
    void paintWords(QPainter &painter) const;
    void paintRetries(QPainter &painter) const;
    void paintLegend(QPainter &painter) const;

    std::vector<sksim::tap::Attempt> attempts;
    timeline::FrameLayout layout;
    bool hasFrame = false;
    bool frameTimeKnown = true;
    bool userView = false;          // zoomed or panned by the user
    double viewStartUs = 0;
    double usPerPixel = 1;
    int hovered = -1;
    bool dragging = false;
    double dragAnchorX = 0;
    double dragAnchorStartUs = 0;
};

#endif
