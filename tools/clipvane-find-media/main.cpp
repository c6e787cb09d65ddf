// clipvane-find-media: what an ordinary web page offers, found in the
// embedded browser without a window, and what would be chosen for a
// quality. Started by `clipvane-tool find-media`, which cannot host the
// browser engine itself (the engine needs a GUI application object).
#include "jobs/page_discovery.h"

#include <QGuiApplication>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Gives the word printed in an "offered" line; a value outside the five listed origins falls
// through to "?".
const char* originName(clipvane::MediaOrigin origin) {
    switch (origin) {
    case clipvane::MediaOrigin::Request: return "request";
    case clipvane::MediaOrigin::Element: return "element";
    case clipvane::MediaOrigin::Meta: return "meta";
    case clipvane::MediaOrigin::JsonLd: return "json-ld";
    case clipvane::MediaOrigin::Link: return "link";
    }
    return "?";
}

// The candidates and the title are printed even when discovery failed; on failure only an error
// line follows, and `chosen` is read only once ok() is true.
void print(const clipvane::DiscoveryResult& result) {
    for (const clipvane::MediaCandidate& c : result.candidates)
        std::printf("offered %s %d %s\n", originName(c.origin), c.height, c.address.c_str());
    std::printf("title %s\n", result.title.c_str());
    if (!result.ok()) {
        std::printf("error %s\n", result.error.c_str());
        return;
    }
    std::printf("chosen %s\n", result.chosen->address.c_str());
    std::printf("manifest %s\n", result.manifest ? "yes" : "no");
    std::printf("file-name %s\n", result.fileName.c_str());
    std::printf("referer %s\n", result.referer.c_str());
    std::printf("user-agent %s\n", result.userAgent.c_str());
    std::printf("cookie %s\n", result.cookieHeader.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const char* usage = "usage: clipvane-tool find-media [--quality N] ADDRESS\n";
    std::vector<std::string> args(argv + 1, argv + argc);
    auto quality = clipvane::VideoQuality::HQ;
    std::string address;
    // --quality takes the next argument, and the first argument not starting with "--" is the
    // address. A second address, an unknown option, or --quality as the last argument prints usage
    // and exits with 2.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--quality" && i + 1 < args.size()) {
            const std::string& value = args[++i];
            // Only one or two decimal digits reach stoi, so it cannot throw: "3" goes on to
            // VideoQualityFromNumber, while "100", "-1" or "" print usage.
            const bool digits =
                !value.empty() && value.size() < 3 && value.find_first_not_of("0123456789") == std::string::npos;
            const auto chosen = digits ? clipvane::VideoQualityFromNumber(std::stoi(value)) : std::nullopt;
            if (!chosen) {
                std::fputs(usage, stderr);
                return 2;
            }
            quality = *chosen;
        } else if (address.empty() && args[i].rfind("--", 0) != 0) {
            address = args[i];
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (address.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    // Headless unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);

    // Stays 1 if the event loop ends without finished having arrived.
    int status = 1;
    {
        clipvane::PageDiscovery discovery;
        QObject::connect(&discovery, &clipvane::PageDiscovery::finished,
                         [&status](const clipvane::DiscoveryResult& result) {
                             print(result);
                             status = result.ok() ? 0 : 1;
                             // The 0 is app.exec()'s return value, which is ignored; the process
                             // status comes from `status`.
                             QCoreApplication::exit(0);
                         });
        discovery.Start(address, quality);
        app.exec();
    }
    // Output written with printf may still be buffered, so it is flushed before returning.
    std::fflush(stdout);
    return status;
}
