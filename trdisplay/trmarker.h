#pragma once
// Markers drawn on diagrams. TTRMarker marks a window of samples on a wave diagram: a framed band
// from MarkStart over MarkLength samples with a drag handle at each end. Dragging a handle moves
// the window; with Shift held it changes the window's length (the left handle within MinLength
// ... MaxLength, keeping the right end). On screen the handles are placed at every paint; on
// printer and bitmap targets the frame is drawn with thicker outlines and no handles.
//
// The handles are children of HandleOwner (the diagram's parent); the marker deletes them when it
// goes, so no handle outlives the diagram it reports to. GUI thread only.
#include "diagram/movectrl.h"

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

class QWidget;
class TDiagram2D;
class TWaveDiagram;

class TMarkerBasic {
public:
    virtual ~TMarkerBasic() = default;

    QWidget *HandleOwner = nullptr;
    bool Visible() const { return FVisible; }
    bool Enabled() const { return FEnabled; }
    std::function<void(TMarkerBasic *Sender)> OnChange;

    virtual void SetEnabled(bool B) { FEnabled = B; }
    virtual void SetVisible(bool B) { FVisible = B; }

protected:
    bool FVisible = false;
    bool FEnabled = false;
};

class TDiagram2dMarker : public TMarkerBasic {
public:
    explicit TDiagram2dMarker(TDiagram2D *ADiagram);
    TDiagram2D *const Diagram;
};

class TTRMarker : public TDiagram2dMarker {
public:
    explicit TTRMarker(TWaveDiagram *ADiagram);
    ~TTRMarker() override;
    TTRMarker(const TTRMarker &) = delete;
    TTRMarker &operator=(const TTRMarker &) = delete;

    int32_t MarkLength = 100;
    int32_t MarkStart = 0;
    int32_t SampleLimit = 100;
    int32_t MinLength = 0;
    int32_t MaxLength = 0;
    TMoveControl *LeftHandle() const { return FLeftHandle.data(); }
    TMoveControl *RightHandle() const { return FRightHandle.data(); }
    // How far the handles sit off their boundary columns, in pixels (apart on a narrow region).
    int64_t LeftHandleShift() const { return FLeftShift; }
    int64_t RightHandleShift() const { return FRightShift; }
    TWaveDiagram *WaveDiagram() const { return FWave; }

    void SetMark(int32_t Limit, int32_t Start, int32_t Length);
    void SetLengthLimits(int32_t Min, int32_t Max);
    void SetVisible(bool B) override;
    void SetEnabled(bool B) override;
    // Draws the marker on the diagram's current target (clipped by the caller).
    void PaintMarker();
    // A handle was dragged; Shift resizes instead of moving.
    void HandleMoved(TMoveControl *Sender, bool Shift);
    // The diagram got another parent: the handles follow it.
    void UpdateHandleOwner();

private:
    class THandleWatch;
    // The pixel column of a sample on the diagram, in 64 bits.
    int64_t ColumnOf(int64_t Sample) const;

    TWaveDiagram *FWave;
    std::unique_ptr<THandleWatch> FWatch;
    // Pixels between the handles' columns at least, and how far each handle sits off its
    // boundary to keep that distance.
    static constexpr int64_t MinHandleDistance = 8;
    int64_t FLeftShift = 0, FRightShift = 0;
    QPointer<TMoveControl> FLeftHandle, FRightHandle;
};
