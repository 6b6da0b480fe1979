// A tournament tree over the Markowitz products: the leaves hold the product
// of each position, every inner node the least value of its two children. The
// least product of a range and the last position of a range with a product at
// most some bound each take a walk of a few levels, however large the matrix,
// where a scan of the products takes one look per position at every pivot step.
#include <algorithm>
#include <climits>
#include <cstddef>

#include "qcl/qcl.h"
#include "sparse/sparse_internal.h"

struct ProductTree {
    // Leaves: positions 0 .. leaves - 1 at nodes[leaves + position]; the root
    // is nodes[1]. A key of INT_MAX marks a position that no search takes.
    int leaves;
    int *nodes;
};

ProductTree *spcCreateProductTree(const int *products, int size, int step)
{
    size_t leaves = 1;
    while (leaves < static_cast<size_t>(size) + 1)
        leaves *= 2;
    if (leaves > static_cast<size_t>(INT_MAX) / 2)
        return nullptr;
    auto *tree = static_cast<ProductTree *>(qcl_malloc(sizeof(ProductTree) + 2 * leaves * sizeof(int)));
    if (!tree)
        return nullptr;
    tree->leaves = static_cast<int>(leaves);
    tree->nodes = reinterpret_cast<int *>(tree + 1);
    int *leaf = tree->nodes + leaves;
    for (size_t position = 0; position < leaves; position++)
        leaf[position] = static_cast<int>(position) >= step && static_cast<int>(position) <= size
                             ? products[position]
                             : INT_MAX;
    for (size_t node = leaves - 1; node >= 1; node--)
        tree->nodes[node] = std::min(tree->nodes[2 * node], tree->nodes[2 * node + 1]);
    tree->nodes[0] = INT_MAX;
    return tree;
}

void spcDestroyProductTree(ProductTree *tree)
{
    if (tree)
        qcl_free(tree);
}

int spcProductKey(const ProductTree *tree, int position) { return tree->nodes[tree->leaves + position]; }

void spcSetProductKey(ProductTree *tree, int position, int key)
{
    int *nodes = tree->nodes;
    int node = tree->leaves + position;
    nodes[node] = key;
    // An ancestor whose least value stays the same leaves the ones above it unchanged.
    for (node /= 2; node >= 1; node /= 2) {
        int least = std::min(nodes[2 * node], nodes[2 * node + 1]);
        if (nodes[node] == least)
            break;
        nodes[node] = least;
    }
}

int spcLeastProduct(const ProductTree *tree, int low, int high)
{
    int least = INT_MAX;
    const int *nodes = tree->nodes;
    for (int left = low + tree->leaves, right = high + tree->leaves + 1; left < right; left /= 2, right /= 2) {
        if (left & 1)
            least = std::min(least, nodes[left++]);
        if (right & 1)
            least = std::min(least, nodes[--right]);
    }
    return least;
}

int spcLastAtMost(const ProductTree *tree, int low, int high, int bound)
{
    if (high < low)
        return -1;
    const int *nodes = tree->nodes;
    // Climb from the leaf of `high` through the subtrees that lie left of it,
    // nearest first, to the first one holding a key within the bound...
    int node = high + tree->leaves;
    while (nodes[node] > bound) {
        while (!(node & 1))
            node /= 2;
        if (node == 1)
            return -1;
        node--;
    }
    // ...then down it, keeping right where the right child qualifies.
    while (node < tree->leaves) {
        node = 2 * node + 1;
        if (nodes[node] > bound)
            node--;
    }
    int position = node - tree->leaves;
    return position >= low ? position : -1;
}
