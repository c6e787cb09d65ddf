#include "ui/keyboard_link.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPen>

namespace clipvane {
namespace {

// The dotted frame in the label's text colour that shows where the keyboard
// is, drawn over the label by a child of it: a style sheet cannot be relied
// on to mark the focus of a plain label.
class FocusRing final : public QWidget {
public:
    explicit FocusRing(QLabel* label) : QWidget(label), label_(label) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QPen(label_->palette().color(label_->foregroundRole()), 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    QLabel* label_;
};

// Owned by its label; holds what the label does when activated.
class KeyboardLink final : public QObject {
    Q_OBJECT
public:
    KeyboardLink(QLabel* label, std::function<void()> activate)
        : QObject(label), label_(label), ring_(new FocusRing(label)), activate_(std::move(activate)) {
        label->installEventFilter(this);
    }

    void Activate() const { activate_(); }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* e) override {
        switch (e->type()) {
        case QEvent::FocusIn:
        case QEvent::Resize:
            ring_->setGeometry(label_->rect());
            ring_->setVisible(label_->hasFocus());
            return false;
        case QEvent::FocusOut: ring_->hide(); return false;
        case QEvent::KeyPress:
            if (!activates(*static_cast<QKeyEvent*>(e)))
                return false;
            activate_();
            return true;
        default: return false;
        }
    }

private:
    static bool activates(const QKeyEvent& key) {
        const bool activating = key.key() == Qt::Key_Space || key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
        const Qt::KeyboardModifiers plain = key.modifiers() & ~Qt::KeypadModifier;
        return activating && plain == Qt::NoModifier && !key.isAutoRepeat();
    }

    QLabel* label_;
    FocusRing* ring_;
    std::function<void()> activate_;
};

// What a screen reader sees of such a label: a link named by its caption,
// with a press action.
class LinkAccessible final : public QAccessibleWidget {
public:
    LinkAccessible(QLabel* label, const KeyboardLink* link)
        : QAccessibleWidget(label, QAccessible::Link), link_(link) {}

    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            text = static_cast<const QLabel*>(widget())->text();
        return text;
    }

    // The focus ring is drawing, not content.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& action) override {
        if (action == pressAction())
            link_->Activate();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    const KeyboardLink* link_;
};

QAccessibleInterface* linkFactory(const QString& /*className*/, QObject* object) {
    auto* label = qobject_cast<QLabel*>(object);
    if (label == nullptr)
        return nullptr;
    const auto* link = label->findChild<KeyboardLink*>(QString(), Qt::FindDirectChildrenOnly);
    return link ? new LinkAccessible(label, link) : nullptr;
}

} // namespace

void MakeKeyboardLink(QLabel* label, std::function<void()> activate) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(linkFactory);
        return true;
    }();
    (void)factoryInstalled;
    label->setFocusPolicy(Qt::TabFocus);
    new KeyboardLink(label, std::move(activate));
    // With a screen reader running, the label has already been described as
    // plain text while it was built; that description has to go.
    QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(label);
    if (seen != nullptr && seen->role() != QAccessible::Link)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(seen));
}

} // namespace clipvane

#include "keyboard_link.moc"
