// The kit's tree rules: what InsertChild refuses, what freeing a node does
// to its owner and children, and style values it will not store.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "kits/flexlayout/FlexLayout.h"

namespace {

// Builds the chain a, b, c, then tries one forbidden insertion per rule. The nodes are picked so
// that each refusal comes from the rule named in its message.
TEST(FlexTree, InsertChildRefusesCyclesOwnedChildrenAndMeasuredParents) {
    flex::Config config;
    flex::Node a(&config), b(&config), c(&config), leaf(&config);
    ASSERT_TRUE(a.InsertChild(&b, 0));
    ASSERT_TRUE(b.InsertChild(&c, 0));
    // Node a has no owner here, so the owned-child rule cannot cause this refusal; only the walk
    // up from c through b to a can.
    EXPECT_FALSE(c.InsertChild(&a, 0)) << "an ancestor below its descendant";
    EXPECT_FALSE(a.InsertChild(&a, 0)) << "a node below itself";
    EXPECT_FALSE(a.InsertChild(&c, 0)) << "a child that has an owner";
    leaf.SetMeasureFunc([](flex::Node*, float, flex::MeasureMode, float, flex::MeasureMode) {
        return flex::Size{1, 1};
    });
    flex::Node d(&config);
    EXPECT_FALSE(leaf.InsertChild(&d, 0)) << "a child below a measured node";
    // Node a holds only b, so index 99 is brought down to 1, which the next check confirms.
    EXPECT_TRUE(a.InsertChild(&d, 99)) << "an index past the end appends";
    EXPECT_EQ(a.Child(1), &d);
    a.RemoveChild(&d);
    b.RemoveChild(&c);
    a.RemoveChild(&b);
}

TEST(FlexTree, FreeingANodeDetachesItFromItsOwnerAndFreesItsChildren) {
    flex::Config config;
    flex::Node root(&config), c1(&config), c2(&config);
    // On the heap so that it can be destroyed while its owner and its children are still alive.
    auto middle = std::make_unique<flex::Node>(&config);
    ASSERT_TRUE(root.InsertChild(middle.get(), 0));
    ASSERT_TRUE(middle->InsertChild(&c1, 0));
    ASSERT_TRUE(middle->InsertChild(&c2, 1));
    // The children are stack objects, so freeing the node must only clear their owner, not delete
    // them.
    middle.reset();
    EXPECT_EQ(root.ChildCount(), 0u);
    EXPECT_EQ(c1.Owner(), nullptr);
    EXPECT_EQ(c2.Owner(), nullptr);
    // The freed-standing children lay out on their own.
    c1.SetWidth(flex::Length::Points(10));
    c1.CalculateLayout(NAN, NAN, flex::Direction::LTR);
    EXPECT_EQ(c1.Width(), 10);
}

TEST(FlexTree, NonFiniteLengthsAndRatiosAreStoredAsUnset) {
    flex::Config config;
    flex::Node n(&config);
    n.SetWidth(flex::Length::Points(NAN));
    EXPECT_EQ(n.GetStyle().dimensions[0].unit, flex::Unit::Undefined);
    n.SetHeight(flex::Length::Percent(INFINITY));
    EXPECT_EQ(n.GetStyle().dimensions[1].unit, flex::Unit::Undefined);
    n.SetAspectRatio(0.0f);
    // An unset ratio is stored as NaN, which equals nothing, itself included, so it needs isnan
    // rather than EXPECT_EQ.
    EXPECT_TRUE(std::isnan(n.GetStyle().aspectRatio));
    n.SetAspectRatio(INFINITY);
    EXPECT_TRUE(std::isnan(n.GetStyle().aspectRatio));
    n.SetMargin(static_cast<flex::Edge>(40), flex::Length::Points(3));  // ignored, no write past the edges
    n.CalculateLayout(NAN, NAN, flex::Direction::LTR);
    // A NaN that slipped through one of the setters into the layout would fail here, since NaN
    // does not equal 0.
    EXPECT_EQ(n.Width(), 0);
}

TEST(FlexTree, MeasureResultsThatAreNotSizesCountAsZero) {
    flex::Config config;
    flex::Node root(&config), leaf(&config);
    leaf.SetMeasureFunc([](flex::Node*, float, flex::MeasureMode, float, flex::MeasureMode) {
        return flex::Size{NAN, -5};
    });
    ASSERT_TRUE(root.InsertChild(&leaf, 0));
    root.CalculateLayout(NAN, NAN, flex::Direction::LTR);
    EXPECT_EQ(leaf.Width(), 0);
    EXPECT_EQ(leaf.Height(), 0);
    root.RemoveChild(&leaf);
}

TEST(FlexTree, AWideTreeLaysOut) {
    flex::Config config;
    flex::Node root(&config);
    std::vector<std::unique_ptr<flex::Node>> kids;
    root.SetFlexDirection(flex::FlexDirection::Row);
    root.SetFlexWrap(flex::Wrap::Wrap);
    for (int i = 0; i < 100000; ++i) {
        kids.push_back(std::make_unique<flex::Node>(&config));
        kids.back()->SetWidth(flex::Length::Points(10));
        kids.back()->SetHeight(flex::Length::Points(10));
        // Using the current child count as the index appends, so kids and the tree keep the same
        // order.
        root.InsertChild(kids.back().get(), root.ChildCount());
    }
    root.CalculateLayout(1000, NAN, flex::Direction::LTR);
    // A row of width 1000 holds 100 children of width 10, so 100000 children make 1000 rows of
    // height 10, or 10000. Child 150 is the 51st of the second row: left 50 * 10, top 10.
    EXPECT_EQ(root.Height(), 100000 / 100 * 10);
    EXPECT_EQ(kids[150]->Left(), 500);
    EXPECT_EQ(kids[150]->Top(), 10);
    // kids is declared after root and so is destroyed first; emptying the child list now leaves
    // those nodes no owner to detach from.
    root.RemoveAllChildren();
}

}  // namespace
