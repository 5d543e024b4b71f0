#pragma once
// TDiagramContainer: a container around one diagram (client-aligned) with header fields above,
// below, left and right of it, a comment field, two legends, a macro evaluator shared by all of
// them, the standard menu, and export of the whole container into any drawing target.
//
// Part flags (bits): 0 frame, 1 HeaderTop, 2 HeaderInfo, 3 HeaderLeft, 4 HeaderBot, 5 HeaderRight,
// 6 comment, 7 legend. An export shows the parts whose bits are set (and available).
#include "diagram/contain.h"
#include "diagram/dia2d.h"
#include "diagram/fieldevaluator.h"
#include "diagram/legend.h"
#include "diagram/leglabel.h"

#include <QImage>
#include <QMimeData>
#include <functional>
#include <memory>
#include <optional>

enum TContainerPart : uint8_t {
    cpFrame = 1 << 0,
    cpHeaderTop = 1 << 1,
    cpHeaderInfo = 1 << 2,
    cpHeaderLeft = 1 << 3,
    cpHeaderBot = 1 << 4,
    cpHeaderRight = 1 << 5,
    cpComment = 1 << 6,
    cpLegend = 1 << 7,
};

class TDiagramContainer : public TControlContainer {
    Q_OBJECT
public:
    explicit TDiagramContainer(QWidget *Parent = nullptr);
    ~TDiagramContainer() override;

    // Hosts D (re-parented, client-aligned, no border, the container's font). The container owns
    // it through Qt's parent. A previous diagram is left to its own parent (not deleted).
    void SetDiagram(TBasicControl *D);
    TBasicControl *Diagram() const { return FDiagram; }
    TDiagram2D *Diagram2D() const { return qobject_cast<TDiagram2D *>(FDiagram.data()); }

    TFieldEvaluator &Evaluator() { return *FEvaluator; }
    TLabelLegend *HeaderTop() const { return FHeaderTop; }
    TLabelLegend *HeaderInfo() const { return FHeaderInfo; }
    TLabelLegend *HeaderBot() const { return FHeaderBot; }
    TLabelLegend *HeaderLeft() const { return FHeaderLeft; }
    TLabelLegend *HeaderRight() const { return FHeaderRight; }
    TLabelLegend *Comment() const { return FComment; }
    TLegendControl *LegendBottom() const { return FLegendBottom; }
    TLegendControl *LegendRight() const { return FLegendRight; }

    // 1: exchange, 2: move; what a drop of this container on another one does.
    uint8_t DropMode = 1;
    std::function<void(TDiagramContainer *Sender, TDiagramContainer *Dropped)> OnDrop;

    // Copies all header fields and legends' settings from Source.
    void Assign(const TDiagramContainer &Source);

    // "&Undo Mouse Zoom" after "&Zoom"; follows the hosted 2D diagram's zoom state.
    QAction *AddUndoZoomItem();
    QAction *UndoZoomItem() const { return FUndoZoomItem; }
    void UpdateMenu() override;

    // Export support.
    uint8_t PartFlags() const;
    void SetPartFlags(uint8_t Flags);
    // Parts that this container cannot show (hidden header fields, empty legends); never bit 0.
    uint8_t UnavailableFlags() const;
    // Draws the whole container, with the parts of Include that are available, into Canvas
    // through a bitmap target of Rect's size at Resolution. The screen is left as it was.
    // Background, when given, is painted behind the controls instead of their white; the plot
    // areas keep their own colour.
    void RenderTo(QPainter &Canvas, const TRect &Rect, int Resolution, bool Monochrome, uint8_t Include,
                  std::optional<QColor> Background = std::nullopt);
    // Convenience: a white image of Size at Resolution dpi with the container drawn into it.
    QImage RenderImage(QSize Size, int Resolution, uint8_t Include = 0xFF);

protected:
    void keyPressEvent(QKeyEvent *Event) override;
    void dragEnterEvent(QDragEnterEvent *Event) override;
    void dropEvent(QDropEvent *Event) override;

private:
    TLabelLegend *MakeField(const char *Name, TAlign Align, TTextOrientation Orientation, TAlignment Alignment);
    TDiagramContainer *DraggedContainer(const QMimeData *Data) const;

    std::unique_ptr<TFieldEvaluator> FEvaluator;
    QPointer<TBasicControl> FDiagram;
    TLabelLegend *FHeaderTop, *FHeaderInfo, *FHeaderBot, *FHeaderLeft, *FHeaderRight, *FComment;
    TLegendControl *FLegendBottom, *FLegendRight;
    QAction *FUndoZoomItem = nullptr;
};
