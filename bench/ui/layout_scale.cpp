// One side of run.sh: a 1,001-node tree laid out by the flex layout kit,
// a full calculation (the root's width changes) and a one-leaf change (a
// leaf's height changes) repeated, in microseconds per calculation.
//   layout_scale ROUNDS
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kits/flexlayout/FlexLayout.h"

namespace {

using flex::Length;

double Microseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    flex::Config config;
    std::vector<std::unique_ptr<flex::Node>> nodes;
    auto make = [&] {
        nodes.push_back(std::make_unique<flex::Node>(&config));
        return nodes.back().get();
    };
    // A wrapping row of 40 columns of 24 leaves (the same tree as layout_scale.mjs).
    flex::Node* root = make();
    root->SetFlexDirection(flex::FlexDirection::Row);
    root->SetFlexWrap(flex::Wrap::Wrap);
    root->SetWidth(Length::Points(1200));
    flex::Node* leaf = nullptr;
    for (int c = 0; c < 40; ++c) {
        flex::Node* column = make();
        column->SetWidth(Length::Points(25));
        column->SetPadding(flex::Edge::All, Length::Points(2));
        column->SetFlexGrow(c % 3 == 0 ? 1.0f : 0.0f);
        root->InsertChild(column, root->ChildCount());
        for (int l = 0; l < 24; ++l) {
            flex::Node* n = make();
            n->SetHeight(Length::Points(10));
            n->SetMargin(flex::Edge::All, Length::Points(1));
            if (l % 2) n->SetFlexGrow(1);
            column->InsertChild(n, column->ChildCount());
            if (c == 20 && l == 12) leaf = n;
        }
    }
    root->CalculateLayout(NAN, NAN, flex::Direction::LTR);
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        root->SetWidth(Length::Points(r % 2 ? 1200.0f : 1201.0f));
        root->CalculateLayout(NAN, NAN, flex::Direction::LTR);
    }
    const auto t1 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        leaf->SetHeight(Length::Points(r % 2 ? 10.0f : 11.0f));
        root->CalculateLayout(NAN, NAN, flex::Direction::LTR);
    }
    const auto t2 = std::chrono::steady_clock::now();
    std::printf("nodes=%zu full_us=%.2f leaf_us=%.2f\n", nodes.size(), Microseconds(t1 - t0) / rounds,
                Microseconds(t2 - t1) / rounds);
    return 0;
}
