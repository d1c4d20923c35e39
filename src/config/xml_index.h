#pragma once

// The element index of a markup document: one record per element, kept in segments of 65,536
// records so that growing the index never moves a full segment. Record 0 stands for the document.

#include <cstdint>
#include <memory>
#include <vector>

namespace velto::config {

// Flags of an element record.
enum ElementFlag : std::uint32_t {
  kFirstChild = 1u << 0,  // first child of its parent
  kNotEnded = 1u << 1,    // start tag without an end tag
  kIllData = 1u << 2,     // an error lies inside this element
  kIllFormed = 1u << 3,   // on record 0: the document has an error
};

struct ElementRecord {
  std::uint32_t start = 0;   // offset of the '<' of the start tag
  std::uint32_t length = 0;  // start to just past the end tag (start tag only if none)
  std::uint32_t start_tag_length = 0;
  std::uint32_t end_tag_length = 0;
  std::uint32_t level = 0;  // nesting depth: the root is 1
  std::uint32_t flags = 0;
  std::uint32_t parent = 0;
  std::uint32_t first_child = 0;
  std::uint32_t next_sibling = 0;
  std::uint32_t previous_sibling = 0;  // for the first child: the last child
};

class ElementIndex {
 public:
  static constexpr std::uint32_t kSegmentSize = 65536;

  ElementIndex() { Reset(0); }

  // Empties the index down to record 0 and reserves room for about `expected` records.
  void Reset(std::size_t expected);
  std::uint32_t size() const { return size_; }
  ElementRecord& operator[](std::uint32_t index) {
    return (*segments_[index / kSegmentSize])[index % kSegmentSize];
  }
  const ElementRecord& operator[](std::uint32_t index) const {
    return (*segments_[index / kSegmentSize])[index % kSegmentSize];
  }
  // Appends a record and returns its index.
  std::uint32_t Append(const ElementRecord& record);
  // Links `child` as the last child of `parent`.
  void AppendChild(std::uint32_t parent, std::uint32_t child);

 private:
  std::vector<std::unique_ptr<std::vector<ElementRecord>>> segments_;
  std::uint32_t size_ = 0;
};

}  // namespace velto::config
