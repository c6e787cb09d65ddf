#pragma once
// Records every message box and answers from a queue; installed for the
// lifetime of the object. An unexpected question (empty queue) answers the
// box's default button and is still recorded, so tests see it.

#include "common/message_box.h"

#include <deque>
#include <vector>

namespace clipvane::test {

class ScriptedMessageBoxes final : public MessageBoxes {
public:
    ScriptedMessageBoxes() { previous_ = InstallMessageBoxes(this); }
    ~ScriptedMessageBoxes() override { InstallMessageBoxes(previous_); }
    ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
    ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

    void Answer(MsgResult result) { answers_.push_back(result); }

    MsgResult Show(const MessageRequest& request) override {
        shown.push_back(request);
        if (!answers_.empty()) {
            MsgResult r = answers_.front();
            answers_.pop_front();
            return r;
        }
        if (request.buttons == MsgButtons::Ok)
            return MsgResult::Ok;
        return request.defaultButton;
    }

    std::vector<MessageRequest> shown;

private:
    std::deque<MsgResult> answers_;
    MessageBoxes* previous_ = nullptr;
};

} // namespace clipvane::test
