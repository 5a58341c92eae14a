// Writing fetched NetBox and phpIPAM objects into ipam.db: each remote
// object finds its local row through its external reference, else its
// natural key, else becomes a new row; its reference is recorded with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/record.h"
#include "base/sqlite.h"
#include "ipam/netbox_client.h"
#include "ipam/phpipam_client.h"

namespace ipam {

struct IpamImportSummary {
  std::vector<std::string> messages;
  uint64_t added = 0;
  uint64_t updated = 0;
  uint64_t conflicts = 0;
  uint64_t failed = 0;
};

// Trimmed address -> inventory device id.
using DeviceLinkMap = std::unordered_map<std::string, std::string>;

// Never fails as a whole: a bad object costs one message and one `failed`.
// Each object and its external reference are written together or not at
// all, so an object counts exactly once (added, updated or failed).
IpamImportSummary import_netbox_ipam(base::Db& db, const NetBoxIpamObjects& objects,
                                     const DeviceLinkMap& devices);
IpamImportSummary import_phpipam_ipam(base::Db& db, const PhpIpamObjects& objects,
                                      const DeviceLinkMap& devices);

// The part of a page's import that needs no store (each object's payload as
// stored, an address's values), worked out ahead: the sync does it on the
// fetch thread while the store imports the page before. Reads `devices`.
class NetBoxPreparedPage {
 public:
  NetBoxPreparedPage(NetBoxList list, const std::vector<base::Json>& items, const DeviceLinkMap& devices);
  ~NetBoxPreparedPage();
  NetBoxPreparedPage(NetBoxPreparedPage&&) noexcept;
  NetBoxPreparedPage& operator=(NetBoxPreparedPage&&) noexcept;
  struct Impl;

 private:
  friend class NetBoxPagedImport;
  std::unique_ptr<Impl> impl_;
};

// The NetBox import fed page by page, in fetch order (the import's order),
// while the fetch may still run. Until `settle` (the fetch has succeeded)
// everything stays in one transaction, which the destructor rolls back;
// after it, pages commit in batches and `finish` commits the rest and adds
// the closing messages.
class NetBoxPagedImport {
 public:
  explicit NetBoxPagedImport(base::Db& db);
  ~NetBoxPagedImport();
  NetBoxPagedImport(const NetBoxPagedImport&) = delete;
  NetBoxPagedImport& operator=(const NetBoxPagedImport&) = delete;

  // `prepared` was made from `page`. False when a page before `settle`
  // cannot stay in the one transaction (the store busy, or the transaction
  // full): the import must then be dropped and run again after the fetch.
  bool add(NetBoxList list, const std::vector<base::Json>& page, const NetBoxPreparedPage& prepared);
  void settle();
  IpamImportSummary finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ipam
