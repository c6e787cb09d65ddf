#include "ui/url_label.h"

#include "common/text.h"
#include "platform/shell.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPalette>

namespace clipvane {

TURLLabel::TURLLabel(QWidget* parent) : TURLLabel(QString(), parent) {}

TURLLabel::TURLLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent) {
    // The font keeps its designed colour until the pointer first comes by.
    setCursor(Qt::PointingHandCursor);
}

QColor TURLLabel::FontColor() const { return fontColor_.isValid() ? fontColor_ : palette().color(foregroundRole()); }

void TURLLabel::SetFontColor(const QColor& color) {
    fontColor_ = color;
    // The application style sheet may colour labels; a widget's own sheet wins
    // over it, the palette alone would not.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
    setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
}

void TURLLabel::Click() {
    const std::string url = FURL.toStdString();
    if (!TrimControl(url).empty())
        OpenInShellOrReport(url); // the address as set, blanks and all
    emit clicked();
}

void TURLLabel::enterEvent(QEnterEvent* e) {
    QLabel::enterEvent(e);
    SetFontColor(FFontHoverColor);
}

void TURLLabel::leaveEvent(QEvent* e) {
    QLabel::leaveEvent(e);
    SetFontColor(FFontLinkColor);
}

void TURLLabel::mousePressEvent(QMouseEvent* e) {
    QLabel::mousePressEvent(e);
    click_.Press(*e);
}

void TURLLabel::mouseReleaseEvent(QMouseEvent* e) {
    QLabel::mouseReleaseEvent(e);
    if (click_.Release(*e, rect().contains(e->position().toPoint())))
        Click();
}

} // namespace clipvane
