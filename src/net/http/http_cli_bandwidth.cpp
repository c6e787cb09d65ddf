// THttpCli: bandwidth control. The bytes of each sample are counted; past
// the allowance the socket's receiving pauses until the next timer tick.
#include "net/http/http_cli.h"

#include "common/tick.h"

namespace clipvane {

void THttpCli::StartBandwidthTimer() {
    if (!FBandwidthTimer)
        FBandwidthTimer = std::make_unique<TNetTimer>(this);
    FBandwidthTimer->SetEnabled(false);
    FBandwidthTimer->SetInterval(static_cast<std::uint32_t>(BandwidthSampling > 0 ? BandwidthSampling : 1000));
    FBandwidthTimer->OnTimer = [this](TNetTimer*) { BandwidthTimerTick(); };
    FBandwidthTimer->SetEnabled(true);
    FBandwidthMaxCount = BandwidthLimit * BandwidthSampling / 1000;
    FBandwidthPaused = false;
    FBandwidthTick = GetTickCount();
    TWSocketOptions o = FCtrlSocket->ComponentOptions();
    o.Include(wsoNoReceiveLoop);
    FCtrlSocket->SetComponentOptions(o);
}

void THttpCli::BandwidthAfterReceive() {
    if (!FOptions.Contains(httpoBandwidthControl))
        return;
    if (FBandwidthCount >= FBandwidthMaxCount && !FBandwidthPaused) {
        FBandwidthPaused = true;
        FCtrlSocket->Pause();
    }
}

void THttpCli::BandwidthTimerTick() {
    // The allowance follows the time that really passed: timer ticks come
    // late now and then, and a tick counted as a full sample would then
    // lose rate that the user granted.
    const std::uint32_t now = GetTickCount();
    const std::uint32_t elapsed = now - FBandwidthTick;
    FBandwidthTick = now;
    if (FBandwidthPaused) {
        FBandwidthCount -= BandwidthLimit * static_cast<std::int64_t>(elapsed) / 1000; // the excess carries over
        // A late tick's extra time stays as credit, up to one sample.
        if (FBandwidthCount < -FBandwidthMaxCount)
            FBandwidthCount = -FBandwidthMaxCount;
        if (FBandwidthCount < FBandwidthMaxCount) {
            FBandwidthPaused = false;
            FCtrlSocket->Resume();
        }
    } else {
        FBandwidthCount = 0;
    }
}

void THttpCli::StopBandwidthTimer() {
    if (FOptions.Contains(httpoBandwidthControl) && FBandwidthTimer)
        FBandwidthTimer->SetEnabled(false);
    if (FBandwidthPaused) {
        FBandwidthPaused = false;
        FCtrlSocket->Resume();
    }
}

} // namespace clipvane
