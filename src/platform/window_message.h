#pragma once
// Posted window messages on the Qt event loop. A message number (one of
// common/message_numbers.h) is used directly as the QEvent type, so a window
// dispatches on event->type() exactly as it would on a message number. A record travelling
// with a message (a converter progress record, say) is owned by the event
// until the receiver takes it; an event that is never delivered (its receiver
// died first) frees the record with itself.
//
// QtCore only: the converter and the job runner both use it.

#include <QCoreApplication>
#include <QEvent>

#include <cstdint>
#include <memory>

namespace clipvane {

class MessagePayload {
public:
    virtual ~MessagePayload() = default;
};

class WindowMessage final : public QEvent {
public:
    WindowMessage(int message, std::uintptr_t wParam = 0, std::unique_ptr<MessagePayload> payload = {})
        : QEvent(static_cast<QEvent::Type>(message)), wParam_(wParam), payload_(std::move(payload)) {}

    int message() const { return static_cast<int>(type()); }
    std::uintptr_t wParam() const { return wParam_; }

    // Hands the record over to the receiver; later calls return null.
    template <typename T> std::unique_ptr<T> takePayload() {
        if (auto* p = dynamic_cast<T*>(payload_.get())) {
            payload_.release();
            return std::unique_ptr<T>(p);
        }
        return {};
    }

private:
    std::uintptr_t wParam_;
    std::unique_ptr<MessagePayload> payload_;
};

// Posts (never sends) `message` to `receiver`; it is handled by the receiver's
// event() on the receiver's thread once control returns to an event loop.
inline void PostWindowMessage(QObject* receiver, int message, std::uintptr_t wParam = 0,
                              std::unique_ptr<MessagePayload> payload = {}) {
    QCoreApplication::postEvent(receiver, new WindowMessage(message, wParam, std::move(payload)));
}

} // namespace clipvane
