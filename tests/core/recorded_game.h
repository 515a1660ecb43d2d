// A game recorded as a front-end records it: the form runs on the recorder,
// the recorder on the platform underneath, and a front-end's calls (menu
// commands, the activation, the close) go to the recorder.
#pragma once

#include "fake_platform.h"
#include "hiscorestore.h"
#include "mainunit.h"
#include "replayrecorder.h"

namespace kestrix::testing {

struct TRecordedGame {
  explicit TRecordedGame(TPlatform& platform) : Recorder(platform), Form(Recorder, Store) {
    Recorder.Attach(Form);
  }
  // On the fake, closing the window runs the form's close handler, as a
  // real platform's window does.
  explicit TRecordedGame(TFakePlatform& platform)
      : TRecordedGame(static_cast<TPlatform&>(platform)) {
    platform.Form = &Form;
  }

  // The window created and activated, as the desktop starts it: the game
  // runs until it ends, by its countdown or by the script's Quit or close.
  void Play() {
    Form.FormCreate();
    Recorder.FormActivate();
  }

  TReplayRecorder Recorder;
  TNoStore Store;
  TForm1 Form;
};

}  // namespace kestrix::testing
