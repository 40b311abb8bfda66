#pragma once
// Steps both fitness models take alike: how their data files load, the page's Z-limit overrides,
// the file-set comparison, and numbers written with "." for reports that are read back.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Types.h"
#include "dataset/DataLoadOptions.h"
#include "dataset/FCSData.h"
#include "fitness/FitnessFileSet.h"
#include "protocol/Protocol.h"

namespace qv {

// Events loaded, compensated in the current CompensationMode and compacted; no detectors.
TDataLoadOptions FitnessLoadOptions(Progress* Gauge);
bool HasEvents(const TFCSData& Data);

// One own data file of a fitness model: the memo line shown before it is read, its path, and
// where its data set and protocol go.
struct TFitnessFile {
  std::string Caption;
  std::string Path;
  std::unique_ptr<TFCSData>* Data = nullptr;
  std::unique_ptr<TProtocol>* Protocol = nullptr;
};

// Caps of what the files of an assay may declare; a file beyond one is refused by name. The
// deconvolution grows with the cube of the genotypes; assays compare a handful of strains, each
// told by its fluorophore (a protocol holds at most 15 channels). A data file's plates are the
// FCS files merged into it, one per well, and its compact events number them in a byte: every
// file of an assay, expected or observed, is refused past MaxFitnessPlates when it is read.
constexpr int32_t MaxFitnessGenotypes = 32;  // per protocol
constexpr int32_t MaxFitnessPlates = 256;    // FCS files merged into one data file
// Plate pairs are calculated while plates of set 1 x plates of set 2 x genotypes x genotypes
// stays within this: each pair holds a table of every genotype against every reference and its
// report section writes it, so many plates of many genotypes would hold gigabytes. It takes
// 256 x 256 pairs of up to 5 genotypes, 96 x 96 of 15, 45 x 45 of 32. Past it the merged set and
// the single plates are still calculated, and the pairs are refused by name.
constexpr int64_t MaxFitnessPairValues = int64_t{1} << 21;
// False, having shown which file passes the cap, when a protocol of Files defines more than
// MaxFitnessGenotypes genotypes. The files must have been read.
bool WithinFitnessCaps(const std::vector<TFitnessFile>& Files);

// Reads the files in order until one fails: for each its memo line, then its data set loaded with
// FitnessLoadOptions (a set of more than MaxFitnessPlates plates refused by name before it is
// compacted) and classified with the file's own protocol. True when every file was read
// with events; a missing file, an empty set or an exception ends the reading with False, and
// running out of memory says so ("Not enough memory to read <file>").
// With more than one thread (and no dynamic compensation, whose draws must come in the order of
// the files) the files are read side by side on the worker pool while the calling thread moves
// Gauge about every 25 ms; memo lines, messages and refresh notifications still come on the
// calling thread in the order the files give them, and nothing of a file after the first that
// failed is shown.
bool ReadFitnessFiles(const std::vector<TFitnessFile>& Files, Progress* Gauge, ProgressMemo* Memo);
// The records a class count or a resample walks: compact events when the set holds them.
int32_t RecordCount(const TFCSData& Data);
// Sets each flagged Z limit on every channel of the protocols, in the order maximum Z, minimum Z,
// maximum value, minimum value; True when any channel changed.
bool ApplyZOverrides(const TFitnessFileSet& FileSet, const std::array<TProtocol*, 4>& Protocols);
// Folder or one of the four file names differs (case-sensitive); limits and report type do not count.
bool FileSetFilesDiffer(const TFitnessFileSet& A, const TFitnessFileSet& B);
// FormatFloat with "." as the decimal separator whatever the process-wide setting.
std::string FormatFloatDot(const std::string& Mask, Extended Value);

}  // namespace qv
