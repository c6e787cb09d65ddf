#pragma once
// TURLLabel: a label that acts as a web link. A click opens its URL in the
// user's browser (through the platform shell) and then fires clicked(), the
// label's ordinary click event; hovering swaps the font between the hover and
// the link colour. A URL of blanks opens nothing, but clicked() still fires.
//
// User-interface thread only; owned by its Qt parent.

#include "ui/left_click.h"

#include <QColor>
#include <QLabel>
#include <QString>

class QEnterEvent;

namespace clipvane {

class TURLLabel : public QLabel {
    Q_OBJECT
public:
    explicit TURLLabel(QWidget* parent = nullptr);
    TURLLabel(const QString& caption, QWidget* parent = nullptr);

    QString URL() const { return FURL; }
    void SetURL(const QString& url) { FURL = url; }
    QColor FontHoverColor() const { return FFontHoverColor; }
    void SetFontHoverColor(const QColor& color) { FFontHoverColor = color; }
    QColor FontLinkColor() const { return FFontLinkColor; }
    void SetFontLinkColor(const QColor& color) { FFontLinkColor = color; }

    // The colour the caption is drawn in right now.
    QColor FontColor() const;
    void SetFontColor(const QColor& color);

    // What a left click does: open the URL unless it is blank, then fire clicked().
    void Click();

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QString FURL;
    QColor FFontHoverColor = Qt::red;
    QColor FFontLinkColor = Qt::blue;
    QColor fontColor_;
    LeftClick click_;
};

} // namespace clipvane
