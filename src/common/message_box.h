#pragma once
// The one way the program asks the user something or reports a problem.
// Windows install a desktop implementation (platform/gui); tests install a
// scripted one that records every box and answers from a queue. Pure code
// (page parsing, the converter) reaches the user only through this interface.

#include <string>

namespace clipvane {

enum class MsgIcon { Information, Error, Warning, Question };
enum class MsgButtons { Ok, YesNo };
enum class MsgResult { Ok, Yes, No };

struct MessageRequest {
    std::string text;
    std::string caption = "Clipvane";
    MsgIcon icon = MsgIcon::Information;
    MsgButtons buttons = MsgButtons::Ok;
    MsgResult defaultButton = MsgResult::Ok; // for YesNo: Yes unless said otherwise
};

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual MsgResult Show(const MessageRequest& request) = 0;
};

// The installed implementation. Without one, every box answers its default
// button, so command-line tools never block on a question.
MessageBoxes& CurrentMessageBoxes();
// Installs `boxes` (not owned; nullptr restores the default). Returns the previous one.
MessageBoxes* InstallMessageBoxes(MessageBoxes* boxes);

// Shorthands for the common shapes of box.
MsgResult ShowInfo(const std::string& text);
MsgResult ShowError(const std::string& text);
MsgResult AskYesNo(const std::string& text, MsgResult defaultButton = MsgResult::Yes);

} // namespace clipvane
