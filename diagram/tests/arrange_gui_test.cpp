#include "diagram/arrange.h"
#include "diagram/diacntn.h"
#include "diagram/tests/guiapp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMenu>

namespace {

class ArrangerTest : public ::testing::Test {
protected:
    void SetUp() override { GuiApp(); }
};

TEST_F(ArrangerTest, CellsFollowClientsAndCounts)
{
    TArranger a;
    a.resize(400, 300);
    a.SetOrder(aoFixCols);
    a.SetNoOfClients(1);
    auto *c1 = new TDiagramContainer;
    a.AddClient(c1);
    EXPECT_EQ(c1->geometry(), QRect(0, 0, 400, 300));
    EXPECT_FALSE(a.CanZoom(c1)); // one cell: nothing to zoom

    auto *c2 = new TDiagramContainer;
    a.AddClient(c2);
    EXPECT_EQ(a.NoOfClients(), 2);
    EXPECT_EQ(c1->geometry(), QRect(0, 0, 200, 300));
    EXPECT_EQ(c2->geometry(), QRect(200, 0, 200, 300));
    EXPECT_EQ(a.ClientAt(2), c2);

    // A pass with every client in place moves nothing.
    const int moves = a.MovesApplied();
    a.Realign();
    EXPECT_EQ(a.MovesApplied(), moves);

    // Zoom shows one client alone, unzoom brings the cells back (a forced pass).
    ASSERT_TRUE(a.CanZoom(c2));
    a.ZoomClient(c2);
    EXPECT_TRUE(a.IsZoomed(c2));
    EXPECT_EQ(c2->geometry(), QRect(0, 0, 400, 300));
    EXPECT_TRUE(c1->isHidden());
    EXPECT_FALSE(a.CanZoom(c2));
    a.UnzoomClient();
    EXPECT_FALSE(c1->isHidden());
    EXPECT_EQ(c2->geometry(), QRect(200, 0, 200, 300));
    EXPECT_GT(a.MovesApplied(), moves);

    // A destroyed client gives up its cell.
    delete c2;
    QCoreApplication::processEvents();
    EXPECT_EQ(a.NoOfClients(), 1);
    EXPECT_EQ(c1->geometry(), QRect(0, 0, 400, 300));

    a.SetNoOfClients(-3);
    EXPECT_EQ(a.NoOfClients(), 1);
}

TEST_F(ArrangerTest, ExchangeAndMoveAcrossNestedArrangers)
{
    TArranger root;
    root.resize(600, 200);
    root.SetOrder(aoFixCols);
    root.SetNoOfClients(1);
    auto *inner = new TArranger;
    root.AddClient(inner);
    inner->SetOrder(aoFixLines);
    inner->SetNoOfClients(1);
    auto *a = new TDiagramContainer, *b = new TDiagramContainer, *c = new TDiagramContainer;
    inner->AddClient(a);
    inner->AddClient(b);
    root.AddClient(c);
    EXPECT_EQ(root.LayoutDescriptor(), (std::vector<uint32_t>{2u | 1u << 8 | aoFixCols << 16 | 2u << 24,
                                                               2u | 0u << 8 | aoFixLines << 16 | 1u << 24}));

    root.ExchangeClients(a, c);
    EXPECT_EQ(c->parentWidget(), inner);
    EXPECT_EQ(a->parentWidget(), &root);
    EXPECT_EQ(inner->ClientAt(1), c);
    EXPECT_EQ(a->geometry(), QRect(300, 0, 300, 200));

    // Moving asks the outermost arranger, whoever is asked.
    inner->MoveClient(a, c); // a to c's place, the others shift on
    EXPECT_EQ(inner->ClientAt(1), a);
    EXPECT_EQ(inner->ClientAt(2), c);
    EXPECT_EQ(root.ClientAt(2), b);

    root.ArrangeAll();
    EXPECT_EQ(root.NoOfClients(), 3);
    EXPECT_EQ(root.ClientCount(), 3);
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(root.ClientAt(k)->parentWidget(), &root);
}

TEST_F(ArrangerTest, ContainerPartsMenuAndExport)
{
    TDiagramContainer c;
    c.resize(300, 200);
    auto *d = new TDiagram2D;
    c.SetDiagram(d);
    EXPECT_EQ(d->Align(), alClient);
    c.HeaderInfo()->SetCaption("Info =[Unknown]");
    c.HeaderInfo()->show();
    EXPECT_EQ(c.HeaderInfo()->ShownCaption(), "Info =[Unknown]");

    // No legend entries: the legend cannot be shown; the frame bit is never unavailable.
    const uint8_t unavailable = c.UnavailableFlags();
    EXPECT_TRUE(unavailable & cpLegend);
    EXPECT_FALSE(unavailable & cpFrame);
    EXPECT_FALSE(unavailable & cpHeaderInfo);
    EXPECT_TRUE(unavailable & cpHeaderTop);

    // Export draws into the image and restores the parts shown on screen.
    const uint8_t before = c.PartFlags();
    const QImage img = c.RenderImage({938, 625}, 300, cpHeaderInfo);
    EXPECT_EQ(c.PartFlags(), before);
    EXPECT_FALSE(c.ExternalTarget());
    int dark = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            dark += qGray(img.pixel(x, y)) < 128;
    EXPECT_GT(dark, 1000);

    // The undo item follows the diagram's zoom state.
    QAction *undo = c.AddUndoZoomItem();
    c.UpdateMenu();
    EXPECT_FALSE(undo->isVisible());
    d->ZoomEnabled = true;
    d->ZoomHistory.Push({0, 1, 0, 1});
    c.UpdateMenu();
    EXPECT_TRUE(undo->isVisible());
    EXPECT_TRUE(undo->isEnabled());
    const QList<QAction *> items = c.PopupMenu()->actions();
    EXPECT_EQ(items.indexOf(undo), items.indexOf(c.ZoomItem()) + 1);
    EXPECT_FALSE(c.ZoomItem()->isEnabled()); // not in an arranger
}

} // namespace
