// A ghost: another run of the same day's challenge, raced beside the
// player's. Its game is a game of its own, played from its replay by the
// replay library (the core knows nothing of replays); what the race needs of
// it is here: where its car stood and what it had scored in each of its
// frames. The race shows the car in the player's picture, a dim wireframe of
// the ghost's own colour, and its score in the HUD; nothing of it reaches
// the player's world.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "challenge.h"
#include "gameobjects.h"

namespace kestrix {

class TForm1;

// The ghost's car in one frame of its game, as that frame left it.
struct TGhostFrame {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Z = 0;
  Extended Roll = 0;
  Extended Heading = 0;
  Extended Spin = 0;
  int32_t Score = 0;
};

// A run's game, frame by frame from the first of its challenge: made once
// when the ghost is chosen, and shared by every race of it ("Race Again").
struct TGhostTrack {
  int32_t Day = NoChallenge;
  std::vector<TGhostFrame> Frames;
};

// Far beyond any run (three hours); a track stops growing there and its car
// stands still, so that a hostile replay cannot make it hold much.
inline constexpr size_t GhostMaxFrames = size_t{1} << 20;

// Its own colour, dimmer than the world's: it is seen, not mistaken for a block.
inline constexpr TColor GhostColour{90, 170, 200};

// The ghost in a race: its car placed at each of its frames in turn and
// drawn, with a cache of sines of its own, so that nothing of the player's
// game is read or written but the pixels.
class TGhost {
 public:
  explicit TGhost(std::shared_ptr<const TGhostTrack> track);

  const std::shared_ptr<const TGhostTrack>& Track() const { return Track_; }
  // The car to its game's `frame` (counted from the first, 0); once its game
  // is over, where it stood last.
  void Step(uint32_t frame);
  // Through the player's camera, over whatever is drawn already.
  void Draw(const TCamera& camera, TFrameBuffer& fb);
  int32_t Score() const { return Score_; }
  const TGameObject& Car() const { return Car_; }

 private:
  std::shared_ptr<const TGhostTrack> Track_;
  TGameObject Car_;
  TSinCosCache Angles_;
  int32_t Score_ = 0;
};

// Sees every frame of a game once its world has moved, with the frame's
// number since that world was built: how a ghost's track is taken from the
// game its replay plays.
class TFrameWatcher {
 public:
  virtual ~TFrameWatcher() = default;
  virtual void FrameDone(const TForm1& form, uint32_t frame) = 0;
};

}  // namespace kestrix
