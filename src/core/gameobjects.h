// The game object: a shape that moves, turns, falls, bounces and collides.
#pragma once

#include "random.h"
#include "shapeunit.h"

namespace kestrix {

struct TGameObject : TShape {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Z = 0;
  int32_t VX = 0;
  int32_t VY = 0;
  int32_t VZ = 0;
  Extended Roll = 0;
  Extended Heading = 0;
  Extended Spin = 0;
  int32_t RollRate = 0;
  int32_t HeadingRate = 0;
  int32_t SpinRate = 0;
  int32_t Speed = 0;

  void Init(int32_t x, int32_t y, int32_t z, Extended roll, Extended heading, Extended spin,
            int32_t kind);
  // A block hitting the floor tumbles anew: motion draws from the game's generator.
  void Move(TRandom& random);
  void Damp();
  void Drive(TRandom& random);
  // Into the game's frame buffer; with none, nothing is placed nor projected.
  void Draw(TCamera camera, TFrameBuffer* fb, TSinCosCache& angles);

  bool Collide(TGameObject& other);
  bool Touches(const TGameObject& other) const;
  bool Ram(TGameObject& block, TRandom& random);

 private:
  // Where the last Draw placed the shape from, and the camera it projected
  // it with. Most of the world rests from frame to frame (the grid always,
  // blocks once they settle, everything while the car stands): what rests
  // under a camera that has not moved keeps its world and screen points, to
  // the bit, and is only drawn again. Place and Project are the only writers
  // of those arrays and Init starts afresh.
  struct TPlacement {
    TPoint3D Position;
    TExtendedBits Roll;
    TExtendedBits Heading;
    TExtendedBits Spin;
    friend bool operator==(const TPlacement&, const TPlacement&) = default;
  };
  struct TView {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Z = 0;
    TExtendedBits Tilt;
    TExtendedBits Heading;
    TExtendedBits Turn;
    int32_t Distance = 0;
    int32_t Reduction = 0;
    friend bool operator==(const TView&, const TView&) = default;
  };
  static TView ViewOf(const TCamera& c);
  TPlacement PlacedFrom_{};
  TView ProjectedWith_{};
  bool Placed_ = false;
  bool Projected_ = false;
};

// The game's own picture of itself, for its About box and its icons: the car
// as the renderer draws it, in the middle of a frame of its own; the game's
// frame buffer is not touched.
std::unique_ptr<TFrameBuffer> CarPictureFrame();

}  // namespace kestrix
