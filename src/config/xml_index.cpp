/*
 * Reset leaves only record 0. Append stores records in the last segment and opens a new one once
 * that segment holds kSegmentSize. AppendChild links records into sibling lists in constant time,
 * using the first child's back link to the last child.
 */
#include "config/xml_index.h"

#include <algorithm>

namespace velto::config {

void ElementIndex::Reset(std::size_t expected) {
  segments_.clear();
  segments_.push_back(std::make_unique<std::vector<ElementRecord>>());
  segments_.back()->reserve(std::min<std::size_t>(expected, kSegmentSize));
  // Index 0 is the document itself, so a link value of 0 can mean none for every real element.
  segments_.back()->push_back(ElementRecord{});
  size_ = 1;
}

std::uint32_t ElementIndex::Append(const ElementRecord& record) {
  auto* segment = segments_.back().get();
  if (segment->size() == kSegmentSize) {
    segments_.push_back(std::make_unique<std::vector<ElementRecord>>());
    segment = segments_.back().get();
    segment->reserve(1024);
  } else if (segment->size() == segment->capacity()) {
    // Grow by half, never past one segment.
    const std::size_t grown =
        std::max<std::size_t>(8, segment->capacity() + segment->capacity() / 2);
    // For example, a capacity of 1024 grows to 1536, and any capacity under 6 gets 8.
    segment->reserve(std::min<std::size_t>(grown, kSegmentSize));
  }
  segment->push_back(record);
  return size_++;
}

void ElementIndex::AppendChild(std::uint32_t parent, std::uint32_t child) {
  ElementRecord& p = (*this)[parent];
  ElementRecord& c = (*this)[child];
  c.parent = parent;
  c.next_sibling = 0;
  if (p.first_child == 0) {
    p.first_child = child;
    c.flags |= kFirstChild;
    c.previous_sibling = child;  // the first child also names the last
  } else {
    ElementRecord& first = (*this)[p.first_child];
    // The first child's previous_sibling names the last child, so no walk down the list is needed.
    const std::uint32_t last = first.previous_sibling;
    (*this)[last].next_sibling = child;
    c.previous_sibling = last;
    c.flags &= ~kFirstChild;
    first.previous_sibling = child;
  }
}

}  // namespace velto::config
