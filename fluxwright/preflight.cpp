// The check before the fitting: whatever the main loop would find wrong
// only when it came to a detection ends the run before the first fit, with
// the message and status the loop would give. A failed run writes no
// results table, so a fault found at the last detection would otherwise
// lose every fit before it.

#include "fluxwright_classes.h"

#include <unordered_set>

namespace {

// The images of the check: each image number's files are opened and their
// headers read once, however many detections name it. Every position that
// the probe handles load borrows one stand-in image, so that a handle
// lending its images (the tile handle, the handle of the whole image list)
// lends them as it would in the loop.
class CheckedImages {
public:
    // Checks the files of image k once (ImageFiles::Check).
    void Check(int k, ImageFiles& files)
    {
        if (checked_.insert(k).second)
            files.Check(k);
    }
    FitsImage* stand_in() { return &stand_in_; }

private:
    std::unordered_set<int> checked_;
    FitsInputImage stand_in_{"", TYPE_CODE_FLOAT, 0};
};

// A handle that loads no pixels: every image it would read is checked
// instead, and its position borrows the stand-in.
class ProbeHandle : public Handle {
public:
    ProbeHandle(int capacity, CheckedImages& checked) : Handle(capacity), checked_(checked) {}

protected:
    bool LoadImage(int i, ImageFiles& files) override
    {
        checked_.Check(ImageNumbers[i], files);
        InputImages[ImageIndex[i]] = InputSigmas[ImageIndex[i]] = checked_.stand_in();
        state[i] = IMAGE_BORROWED;
        return true;
    }

private:
    CheckedImages& checked_;
};

// Switches the debug trace off for its lifetime: the check walks the
// detections as the loop does, and the trace of that walk is the loop's.
class NoDebugTrace {
public:
    NoDebugTrace() : saved_(object::Stat.I_Debug) { object::Stat.I_Debug = 0; }
    ~NoDebugTrace() { object::Stat.I_Debug = saved_; }
    NoDebugTrace(NoDebugTrace const&) = delete;
    NoDebugTrace& operator=(NoDebugTrace const&) = delete;

private:
    int saved_;
};

} // namespace

void CheckBeforeFitting(LoopInputs const& in, int n_detected, PRF_ARRAY& PRFArray)
{
    {
        NoDebugTrace const quiet;
        CheckedImages checked;
        LoopHandles probes(in, [&checked](int capacity) { return std::make_unique<ProbeHandle>(capacity, checked); });
        ForEachDetection(in.InDetectTable, n_detected,
                         [&](int idet, int blend_size) { ReadImagesOfDetection(probes, in, idet, blend_size); });
    }
    // After the images: one of another size than the PRF map's detector is
    // the plainer reason of a map that does not cover it.
    PRFArray.CheckCoverage();
}
