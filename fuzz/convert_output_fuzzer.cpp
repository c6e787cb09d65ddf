// The converter's output reader: any bytes as the converter's output, read
// in chunks of any size, on a clock that moves on by a steady step. Input:
// STEP CHUNK OUTPUT... (STEP seconds per clock reading, CHUNK bytes per read,
// 0 for all at once).
#include "convert/convert_process.h"
#include "fuzz_check.h"

#include <QCoreApplication>
#include <memory>
#include <string>
#include <vector>

namespace {

bool isMinutesSeconds(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 2 || text.size() != colon + 3)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != colon && (text[i] < '0' || text[i] > '9'))
            return false;
    return text[colon + 1] <= '5';
}

// Stands in for the window: takes every record posted to it and checks it.
class RecordChecker final : public QObject {
public:
    int records = 0;

protected:
    bool event(QEvent* e) override {
        if (e->type() != static_cast<QEvent::Type>(clipvane::WM_CONVERT_STATE))
            return QObject::event(e);
        auto info = static_cast<clipvane::WindowMessage*>(e)->takePayload<clipvane::TProcessInfo>();
        FUZZ_CHECK(info != nullptr);
        // Reading output makes progress records only; end records come from the child's end.
        FUZZ_CHECK(info->Percent >= 1 && info->Percent <= 100);
        FUZZ_CHECK(isMinutesSeconds(info->TimeElapsed));
        FUZZ_CHECK(isMinutesSeconds(info->TimeEstimated));
        FUZZ_CHECK(info->Status == clipvane::ConvertStatus::Done);
        ++records;
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Posted records need an application object to be delivered.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipvane::fuzz::InputReader input(data, size);
    const double step = input.Byte();
    const std::size_t chunk = input.Byte();
    const std::string_view output = input.Rest();

    RecordChecker window;
    clipvane::TConvertProcess process;
    double now = 1000.0;
    process.SetClock([&now, step] { return now += step; });
    process.NotifyWindow = &window;

    const std::size_t piece = chunk == 0 ? output.size() : chunk;
    for (std::size_t at = 0; at < output.size(); at += piece) {
        const std::string_view part = output.substr(at, piece);
        process.ParseOutput(part.data(), part.size());
    }
    // The end of the output ends its last line.
    process.ParseOutput("\n", 1);
    QCoreApplication::sendPostedEvents(&window);
    return 0;
}
