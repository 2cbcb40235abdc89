// cKDTree: an abstract spatial index over items that a derived class owns. The derived class
// reports each item's bounding box and tests an item against a ray; the tree, built once over
// the item indices 0..n-1 by splitting boxes at the mean of the item centres, finds the item a
// ray hits first without testing every item. An item whose box has a NaN or infinite coordinate
// counts as infinite (it lies everywhere); an empty box is never reached by the splits. A tree
// owns its nodes: it cannot be copied, and a move hands the nodes over to the new tree. Build
// and hit tests on one thread at a time; concurrent hit tests are safe when the derived class's
// item calls are.
#pragma once

#include "Base/Array.h"
#include "Math/Box.h"

namespace Quenstrel::Common
{

class cKDTree;

// One node: items only in leaves; an inner node has both children and no item array.
struct QUENSTREL_COMMON_API sKDTreeNode
{
    cKDTree* mTree;
    tBox3 mBox;
    tArray<int> mItems;
    sKDTreeNode* mLow = nullptr;
    sKDTreeNode* mHigh = nullptr;

    sKDTreeNode(cKDTree* pTree, const tBox3& pBox) : mTree(pTree), mBox(pBox) {}
    // Deletes the children and theirs, without recursion however deep the tree.
    ~sKDTreeNode();
    sKDTreeNode(const sKDTreeNode&) = delete;
    sKDTreeNode& operator=(const sKDTreeNode&) = delete;
};

class QUENSTREL_COMMON_API cKDTree
{
public:
    cKDTree() = default;
    virtual ~cKDTree();
    cKDTree(const cKDTree&) = delete;
    cKDTree& operator=(const cKDTree&) = delete;
    // Every node is made to answer to the new tree; the source is left without nodes.
    cKDTree(cKDTree&& other) noexcept;
    cKDTree& operator=(cKDTree&& other) noexcept;

protected:
    virtual tBox3 _ItemBox(int pItem) const = 0;
    // True when the ray hits the item, with the point of the hit written to pHit.
    virtual bool _ItemHitTest(int pItem, const tStraight3& pRay, cVector3& pHit) const = 0;

    // Builds the tree over items 0..pItemCount-1 (none for a negative count), splitting every
    // node of more than pItemsPerCellThresh items that can be split. The root box is *pBounds
    // when given (items outside it are left out), else the bounds of the items. A threshold
    // below 1 is the failed check "pItemsPerCellThresh > 0" and builds as 1.
    void _Build(int pItemCount, int pItemsPerCellThresh, const tBox3* pBounds);
    // The nearest hit (distance from the ray's origin; of equal ones the first tested), written
    // to pHitPoint. False when nothing is hit or the tree has not been built.
    bool _HitTest(const tStraight3& pRay, cVector3& pHitPoint) const;

    sKDTreeNode* mRoot = nullptr;
    // The most items in one leaf after the last build.
    int mLargestLeaf = 0;

private:
    void Repoint();
};

}  // namespace Quenstrel::Common
