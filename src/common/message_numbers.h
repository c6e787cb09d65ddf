#pragma once
// Every window message number the program uses, in one place. A posted
// message's number is its Qt event type (platform/window_message.h,
// net/socket/net_wnd_handler.h), so two users of one number would each take
// the other's messages for their own: the checks at the end make that a
// compile error.
//
// Pure constants, no Qt: every layer can include this.

#include <array>
#include <cstddef>

namespace clipvane {

// --- Single instance -------------------------------------------------------
// A second start asks the running window to come forward.
inline constexpr int WM_BRING_FORWARD = 5636;

// --- Converter -------------------------------------------------------------
// A progress or end record (TProcessInfo) for the window that asked for the job.
inline constexpr int WM_CONVERT_STATE = 5638;

// --- Job runner window ---------------------------------------------------------
// The steps of one entry: fetch its page, transfer its stream, convert it.
inline constexpr int WM_START_TRANSFER = 5633;
inline constexpr int WM_NEXT_ENTRY = 5637;
inline constexpr int WM_TRANSFER_DONE = 5639;
// Posted by the window to itself: end the batch (as the desktop's close
// message would), run the show steps from the event loop, close once no step
// is running any more.
inline constexpr int kJobCloseMessage = 5640;
inline constexpr int kJobShowMessage = 5641;
inline constexpr int kJobFinishMessage = 5642;

// --- Message endpoints (net/socket) --------------------------------------------
// An endpoint's messages go to a hidden window with a block of private slots
// starting after the first user message number; a timer message names its
// timer instead of a slot.
inline constexpr unsigned kWmUser = 1024;
inline constexpr unsigned kNetWndFirstMsg = kWmUser + 1; // 1025
inline constexpr int kNetWndMsgCount = 100;              // slots per hidden window
inline constexpr unsigned WM_TIMER = 0x0113;

namespace message_numbers_detail {

inline constexpr std::array kFixedNumbers = {
    WM_BRING_FORWARD, WM_CONVERT_STATE,  WM_START_TRANSFER,          WM_NEXT_ENTRY, WM_TRANSFER_DONE, kJobCloseMessage,
    kJobShowMessage,  kJobFinishMessage, static_cast<int>(WM_TIMER),
};

template <std::size_t N> constexpr bool AllDistinct(const std::array<int, N>& numbers) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (numbers[i] == numbers[j])
                return false;
    return true;
}

template <std::size_t N> constexpr bool NoneInSlotBlock(const std::array<int, N>& numbers) {
    for (int n : numbers)
        if (n >= static_cast<int>(kNetWndFirstMsg) && n < static_cast<int>(kNetWndFirstMsg) + kNetWndMsgCount)
            return false;
    return true;
}

// The checks themselves catch what they are for.
static_assert(!AllDistinct(std::array{1, 2, 1}));
static_assert(!NoneInSlotBlock(std::array{static_cast<int>(kNetWndFirstMsg) + kNetWndMsgCount - 1}));

} // namespace message_numbers_detail

static_assert(message_numbers_detail::AllDistinct(message_numbers_detail::kFixedNumbers),
              "two window messages share a number");
static_assert(message_numbers_detail::NoneInSlotBlock(message_numbers_detail::kFixedNumbers),
              "a window message number lies in the endpoints' slot block");

} // namespace clipvane
