#pragma once
// The program's look: one application-wide style sheet, light and calm, with
// the banner's blue as the only accent. Applied once by main.cpp; tests apply
// it too so that they see the same sizes as the user.

#include <QString>

namespace clipvane {

QString ApplicationStyleSheet();

// Makes the embedded pictures available (safe to call more than once).
void InitPictureResources();

} // namespace clipvane
