/*
 * Routes message boxes through a replaceable MessageBoxes object. ShowInfo, ShowError and AskYesNo
 * build a request and pass it to whatever InstallMessageBoxes last set, or to a built-in answerer
 * that displays nothing.
 */
#include "common/message_box.h"

#include <atomic>

namespace clipvane {

namespace {
class DefaultAnswers final : public MessageBoxes {
public:
    MsgResult Show(const MessageRequest& request) override {
        if (request.buttons == MsgButtons::Ok)
            return MsgResult::Ok;
        // Questions take their default button, and anything other than No counts as Yes.
        return request.defaultButton == MsgResult::No ? MsgResult::No : MsgResult::Yes;
    }
};

DefaultAnswers gDefaultAnswers;
std::atomic<MessageBoxes*> gInstalled{nullptr};
} // namespace

MessageBoxes& CurrentMessageBoxes() {
    MessageBoxes* boxes = gInstalled.load();
    return boxes ? *boxes : gDefaultAnswers;
}

// Returns the previous handler so the caller can restore it. Passing null returns to the built-in
// answers.
MessageBoxes* InstallMessageBoxes(MessageBoxes* boxes) { return gInstalled.exchange(boxes); }

MsgResult ShowInfo(const std::string& text) {
    return CurrentMessageBoxes().Show({text, "Clipvane", MsgIcon::Information, MsgButtons::Ok, MsgResult::Ok});
}

MsgResult ShowError(const std::string& text) {
    return CurrentMessageBoxes().Show({text, "Clipvane", MsgIcon::Error, MsgButtons::Ok, MsgResult::Ok});
}

MsgResult AskYesNo(const std::string& text, MsgResult defaultButton) {
    return CurrentMessageBoxes().Show({text, "Clipvane", MsgIcon::Information, MsgButtons::YesNo, defaultButton});
}

} // namespace clipvane
