// What the reading loops tell while they run, so that a progress line can be drawn by one
// who decides how (the command line, on a terminal only).
#pragma once

namespace vesp {

class Tally;

class CheckProgress {
  public:
    virtual ~CheckProgress() = default;
    // Called now and then while records come and while the loop waits; cheap when the
    // line is not due.
    virtual void tick(const Tally& tally) = 0;
};

}  // namespace vesp
