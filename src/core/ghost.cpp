/*
 * Plays a recorded run back as a car: Step copies one recorded frame into it, and Draw renders it
 * where the last Step left it.
 */
#include "ghost.h"

#include <algorithm>
#include <utility>

namespace kestrix {

TGhost::TGhost(std::shared_ptr<const TGhostTrack> track) : Track_(std::move(track)) {
  Car_.Init(0, 0, 0, ThreeHalfPi, ThreeHalfPi, 0, mkCar);
  Car_.Red = GhostColour.R;
  Car_.Green = GhostColour.G;
  Car_.Blue = GhostColour.B;
}

void TGhost::Step(uint32_t frame) {
  const std::vector<TGhostFrame>& frames = Track_->Frames;
  if (frames.empty()) return;
  // The empty check keeps size() - 1 from wrapping; with 3 frames, frame 7 reads index 2.
  const TGhostFrame& f = frames[std::min<size_t>(frame, frames.size() - 1)];
  Car_.X = f.X;
  Car_.Y = f.Y;
  Car_.Z = f.Z;
  Car_.Roll = f.Roll;
  Car_.Heading = f.Heading;
  Car_.Spin = f.Spin;
  Score_ = f.Score;
}

void TGhost::Draw(const TCamera& camera, TFrameBuffer& fb) {
  if (Track_->Frames.empty()) return;
  Car_.Draw(camera, &fb, Angles_);
}

}  // namespace kestrix
