// idx_codec.cpp - decoding and encoding of the file's structures from and to
// their bytes, for callers that want named fields (the record manager, the
// companion tool, tests).  The subsystem itself works on the bytes.
#include "index/index.h"

// Converts descriptors, the file header and nodes between their stored bytes and structs with
// named fields. Nothing is range-checked, so the caller must supply a full-sized buffer and judge
// the values itself.
IndexDesc IdxDecodeDesc(const uint8_t* d) {
    IndexDesc desc{};
    desc.root      = IdxGet32(d + IDD_ROOT);
    desc.keyLen    = IdxGet16(d + IDD_KEY_LEN);
    desc.keyOffset = IdxGet16(d + IDD_KEY_OFFSET);
    desc.maxKeys   = IdxGet16(d + IDD_MAX_KEYS);
    desc.firstLeaf = IdxGet32(d + IDD_FIRST_LEAF);
    desc.lastLeaf  = IdxGet32(d + IDD_LAST_LEAF);
    desc.curBlock  = IdxGet32(d + IDD_CUR_BLOCK);
    // The entry position is signed: deletion stores -1 to stand before a leaf's first entry, and
    // the cast brings that back from 0xFFFFFFFF.
    desc.curIndex  = static_cast<int32_t>(IdxGet32(d + IDD_CUR_INDEX));
    desc.unique    = IdxGet16(d + IDD_UNIQUE);
    return desc;
}

void IdxEncodeDesc(const IndexDesc& desc, uint8_t* d) {
    // Clearing first leaves zero in any byte that no field below covers, whatever d held before.
    for (int i = 0; i < IDX_DESC_SIZE; ++i) d[i] = 0;
    IdxPut32(d + IDD_ROOT, desc.root);
    IdxPut16(d + IDD_KEY_LEN, desc.keyLen);
    IdxPut16(d + IDD_KEY_OFFSET, desc.keyOffset);
    IdxPut16(d + IDD_MAX_KEYS, desc.maxKeys);
    IdxPut32(d + IDD_FIRST_LEAF, desc.firstLeaf);
    IdxPut32(d + IDD_LAST_LEAF, desc.lastLeaf);
    IdxPut32(d + IDD_CUR_BLOCK, desc.curBlock);
    IdxPut32(d + IDD_CUR_INDEX, static_cast<uint32_t>(desc.curIndex));
    IdxPut16(d + IDD_UNIQUE, desc.unique);
}

void IdxDecodeHeader(const uint8_t* b, IndexFileHeader* out) {
    out->freeHead   = IdxGet32(b + IFH_FREE_HEAD);
    out->blockCount = IdxGet32(b + IFH_BLOCK_COUNT);
    out->recLen     = IdxGet16(b + IFH_REC_LEN);
    out->recCount   = IdxGet16(b + IFH_REC_COUNT);
    out->nextRecNo  = IdxGet32(b + IFH_NEXT_REC_NO);
    // Unused descriptors are decoded too; a keyLen of 0 marks them.
    for (int i = 0; i < IDX_MAX_INDEXES; ++i)
        out->descs[i] = IdxDecodeDesc(b + IFH_DESCS + IDX_DESC_SIZE * i);
    out->kindTag    = IdxGet32(b + IFH_KIND_TAG);
}

// Decodes the node's fixed fields only; the entries stay in the block. In a freed block
// parentBlock is the next free block, 0 ending the list, because IdxFreeBlock keeps its link
// there.
IndexNode IdxDecodeNode(const uint8_t* b) {
    IndexNode node{};
    node.kind        = IdxGet16(b + IDN_KIND);
    node.parentBlock = IdxGet32(b + IDN_PARENT);
    node.prevBlock   = IdxGet32(b + IDN_PREV);
    node.nextBlock   = IdxGet32(b + IDN_NEXT);
    node.entryCount  = IdxGet16(b + IDN_COUNT);
    node.firstChild  = IdxGet32(b + IDN_FIRST_CHILD);
    return node;
}
