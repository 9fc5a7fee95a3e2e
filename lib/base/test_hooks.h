// The switches tests use to inject failures and to force rare paths, held
// in one place. The library reads them; only tests change them (through
// the setters beside each module: mem_fail_after, flex_fail_writes_after,
// flex_fail_reads_after,
// crash_at_write, set_lock_wait_ms, transpose_use_runs_only_for_tests and
// the other *_for_tests setters that keep an old path for comparison).
// At load every switch is off.
#pragma once

namespace qz {

struct TestHooks {
  // System allocations that still succeed before every later one fails
  // (< 0: no limit; lib/base/memory.cpp).
  long allocations_left = -1;
  // Blocks a BlockCarver makes each a system allocation of their own, as
  // before rows were carved from shared chunks (lib/base/memory.cpp).
  bool blocks_not_carved = false;
  // Bytes the system writes of the library's own files still move before
  // they fail as on a full disk (< 0: no limit; lib/image/io/flex_hooks.cpp).
  long write_bytes_left = -1;
  // Bytes the system reads still move before they fail as on a bad disk
  // (EIO; < 0: no limit; lib/image/io/flex_hooks.cpp).
  long read_bytes_left = -1;
  // The crash seam (lib/base/file_guard.cpp): writes left before the one
  // that ends the process (< 0: never), the bytes that write still moves,
  // and whether it is under way.
  long crash_countdown = -1;
  long crash_part = 0;
  bool crash_firing = false;
  // The wait for a file lock in milliseconds (< 0: the default).
  long lock_wait_ms = -1;
  // Every transpose built from the runs, as for pages too large for bit
  // matrices (lib/image/model/transpose.cpp).
  bool transpose_by_runs_only = false;
  // Smoothing on the runs, as for pages too large for rows of bits
  // (lib/clean/smooth.cpp).
  bool smooth_by_runs_only = false;
  // Grow and erode on spans of runs, as for pages too large for rows of
  // bits (lib/clean/dilate.cpp).
  bool dilate_by_spans_only = false;
  // Growth and erosion on rows of bits with their horizontal pass apart,
  // after the page is read, rather than taken into the read
  // (lib/clean/dilate.cpp).
  bool dilate_horizontal_after_read = false;
  // Growth and erosion on rows of bits reading the whole page before a
  // single vertical step, rather than each row as the step reaches it
  // (lib/clean/dilate.cpp).
  bool dilate_bits_whole_page = false;
  // Rows of bits combined by a vertical step word by word, as before
  // eight words at a time (lib/clean/dilate.cpp).
  bool dilate_combines_word_by_word = false;
  // Rows of bits read with each word's flips gathered in a register
  // (lib/image/model/bit_page.cpp).
  bool bit_page_gathers_flips = false;
  // Rows of bits read with the flips of one word in a register, cleared
  // when a flip falls in another word, the way before the xor of all the
  // row's flips was kept (lib/image/model/bit_page.cpp).
  bool bit_page_clears_flips = false;
  // Rows of bits read with each flip stored straight into its word, the
  // way before (lib/image/model/bit_page.cpp).
  bool bit_page_flips_in_words = false;
  // Rows of bits read one run at a time, without taking whole runs in
  // pairs (lib/image/model/bit_page.cpp).
  bool bit_page_reads_run_by_run = false;
  // Rows of bits read widened or narrowed with every pair of whole runs
  // in the loop that starts the row, without the loop of their own for
  // the pairs after it (lib/image/model/bit_page.cpp).
  bool bit_page_reads_pairs_untightened = false;
  // Rows of bits read widened or narrowed with each word's flips kept in
  // registers and stored into the word, rather than marked in a row of
  // bytes (lib/image/model/bit_page.cpp).
  bool bit_page_reads_flips_stored = false;
  // Rows of bits read widened or narrowed into a row of flip bytes with
  // the pairs of whole runs taken one at a time, rather than up to 32 in
  // vectors (lib/image/model/bit_page.cpp).
  bool bit_page_reads_pairs_without_vectors = false;
  // Rows of bits read widened or narrowed the way of rows of many runs
  // (flips listed, or marked in bytes) for every row, not only after a
  // row of many runs (lib/image/model/bit_page.cpp).
  bool bit_page_reads_bytes_every_row = false;
  // Rows of bits read widened or narrowed with their flips marked in a
  // row of bytes, as before they were listed
  // (lib/image/model/bit_page.cpp).
  bool bit_page_reads_flips_in_bytes = false;
  // Rows of bits read widened or narrowed with the pairs of runs taken in
  // vectors only where they start short of a pair's reach from the width,
  // as before the vectors took them up to the width
  // (lib/image/model/bit_page.cpp).
  bool bit_page_vector_pairs_short_of_width = false;
  // Rows of bits read widened into flip bytes without pairs of runs in
  // vectors, as before they were taken in vectors stored by a fixed count
  // (lib/image/model/bit_page.cpp).
  bool bit_page_reads_pairs_stored_by_count = false;
  // Rows read with their flips in registers made into colours a word at
  // a time, as before eight at a time (lib/image/model/bit_page.cpp).
  bool bit_page_colours_word_by_word = false;
  // Rows of bits read and coded without the instructions a run-time check
  // of the processor allows; coded one change of colour at a time, the way
  // before (lib/image/model/bit_page.cpp).
  bool bit_rows_baseline_cpu = false;
  // Rows of bits coded into a scratch and copied into their blocks, as
  // before they were coded straight into their carved blocks; and coded a
  // word at a time with a branch on each word, as before the words with
  // changes were found eight at a time (lib/image/model/bit_page.cpp).
  bool bit_rows_coded_in_scratch = false;
  bool bit_rows_coded_before = false;
  // The white crop's side searches reading every line of their band
  // (lib/clean/white_crop.cpp).
  bool white_crop_reads_every_line = false;
  // G4 strips decoded by the general row decoder alone
  // (lib/image/engine/strip_codec.cpp).
  bool g4_by_row_decoder_only = false;
  // G4 plain rows read by the direct run-byte loop as it was before its
  // mode table, limit checks and refills were cut down
  // (lib/image/engine/row_decoder.cpp).
  bool g4_runs_before_tables = false;
  // G4 plain rows' horizontal pairs read a run at a time by the direct
  // loop, without the table of pairs of short runs
  // (lib/image/engine/row_decoder.cpp).
  bool g4_horizontal_run_by_run = false;
  // Form identification's x smear through the grow and erode exports
  // (lib/forms/identify/features.cpp).
  bool features_smear_by_exports = false;
  // Form identification's x smear made on a copy of the page, rather than
  // from the page's rows into an image of its own
  // (lib/forms/identify/features.cpp).
  bool features_smear_on_copy = false;
  // Form identification's object search run again for every size the
  // feature build tries, rather than once for all objects and then
  // filtered by size (lib/forms/identify/features.cpp).
  bool features_search_each_size = false;
  // Extraction drawing each span into its row as it comes, and finding
  // each object's mask again (lib/forms/zones/extract.cpp, zone_cache.cpp).
  bool extract_paint_span_by_span = false;
  // The isolated-speck step's object boxes read from a whole table of the
  // page's objects (lib/clean/isolated_specks.cpp).
  bool speck_boxes_from_whole_table = false;
  // The isolated-speck finder joining the page's runs into objects through
  // the general object finder and its table of every object, rather than
  // keeping only the boxes of the pieces still open
  // (lib/clean/iso_speck_finder.cpp).
  bool speck_finder_by_object_table = false;
  // The isolated-speck step painting its masks box by box
  // (lib/clean/isolated_specks.cpp).
  bool speck_masks_box_by_box = false;
  // Blob removal and pattern removal painting their masks box by box
  // (lib/clean/box_paint.cpp).
  bool box_masks_box_by_box = false;
  // The isolated-speck step working on whole pages: the removed pixels as
  // the page before XOR the page after, the text's black through a painted
  // mask, the kept specks put back by an AND and an OR over every row
  // (lib/clean/isolated_specks.cpp).
  bool speck_whole_page_logic = false;
  // The isolated-speck step keeping the page before its pass as a whole
  // copy, rather than as the page's line records with the rows the pass
  // rebuilt handed over (lib/clean/isolated_specks.cpp).
  bool speck_before_copied = false;
  // The isolated-speck step finding the objects of the whole page for the
  // characters beside its specks and counting the black by cells even
  // where no speck is crowded enough to read it, rather than looking for
  // characters only near the lone specks (lib/clean/isolated_specks.cpp).
  bool speck_characters_whole_page = false;
  // Mark sensing loading the form's template again and growing and
  // aligning all of it (lib/forms/zones/mark_sense.cpp).
  bool marks_align_whole_template = false;
  // A zone, mark-sense zone or group property read by asking for its key
  // and then reading the value, each in a session of its own, the way
  // before (lib/frame/exports/zones.cpp).
  bool zone_properties_session_per_step = false;
  // Every page appended in place synced before its link is written,
  // instead of one sync for a run of pages (lib/image/io/flex_atomic_save.cpp).
  bool append_syncs_each_page = false;
  // Every append opens its file by name again, rather than taking the
  // descriptor kept from the last append to the same unchanged file
  // (lib/image/io/flex_atomic_save.cpp).
  bool append_reopens_each_call = false;
  // Reads and writes of a save's output each at the system's file
  // position, after a seek, rather than with pread and pwrite at the
  // position the output tracks (lib/image/io/flex_hooks.cpp), and the old
  // bytes an append overwrites read for its undo even when the writer read
  // them already (lib/image/io/flex_atomic_save.cpp).
  bool output_seeks_each_io = false;
  // An append through a kept descriptor reading the file's header again,
  // rather than taking the header bytes its last append left
  // (lib/image/io/flex_atomic_save.cpp).
  bool append_reads_header_each_call = false;
  // An append writing its page's strips as they come, rather than holding
  // them to go out with the page's directory in one write
  // (lib/image/io/flex_atomic_save.cpp).
  bool append_writes_each_piece = false;
  // A TIFF page's tags set one by one as entries of the page's held
  // directory, each value a block of its own, and its directory laid out
  // from a sorted copy of them, rather than the writer's values kept over
  // the held entries and laid out straight from them
  // (lib/image/io/save_image_file.cpp, tiff_write.cpp).
  bool tiff_directory_built_from_copies = false;
  // The landscape check's line count copying each row's runs into a vector
  // (lib/clean/orientation.cpp).
  bool landscape_count_by_row_copies = false;
  // The landscape check turning a copy of the page to count the lines of
  // the turned page, rather than building the turned rows straight from
  // the page's (lib/clean/orientation.cpp).
  bool landscape_turns_a_copy = false;
  // The landscape check's line count reading each row through the run
  // range rather than its run bytes directly (lib/clean/orientation.cpp).
  bool landscape_count_by_run_ranges = false;
  // The landscape check's line count reading each row to its end, rather
  // than stopping once a black run past the last sample column closes the
  // open stretch (lib/clean/orientation.cpp).
  bool landscape_count_reads_whole_rows = false;
  // The upside-down check smearing and thinning a copy of the page row by
  // row and reading the copy's rows, rather than making the smeared black
  // runs straight from the page's runs (lib/clean/orientation.cpp).
  bool upside_down_smears_a_copy = false;
  // The dot-shading finder copying each row's runs into a new vector,
  // making its counters anew for each stretch and zone and its segment
  // list anew for each page (lib/clean/dot_shading.cpp).
  bool shade_rows_copied = false;
  // The dot-shading chains reading every segment of the lines they search,
  // rather than passing over a line's segments left and right of the
  // chain's window at once (lib/clean/dot_shading.cpp).
  bool shade_chain_every_segment = false;
  // The dot-shading finder reading each line's runs through the run range
  // rather than its run bytes directly (lib/clean/dot_shading.cpp).
  bool shade_rows_by_run_range = false;
  // The dot-shading finder looking for a line's gaps run by run, rather
  // than only among its white runs (lib/clean/dot_shading.cpp).
  bool shade_gaps_run_by_run = false;
  // Mark sensing's banded template made as tall as the form rather than
  // only as tall as its bands reach (lib/forms/zones/zone_cache.cpp).
  bool marks_band_whole_height = false;
  // The extraction's template aligned whole rather than only down to the
  // lines its zones read (lib/forms/zones/zone_cache.cpp, extract.cpp).
  bool extract_align_whole_template = false;
  // Mark sensing loading each zone's parameters and template rectangle in
  // a session of its own (lib/forms/zones/mark_sense.cpp).
  bool marks_session_per_zone = false;
  // The forms layer's alignments of its own scratch images made by
  // AlignImage on a copy of them rather than on the scratch image itself
  // (lib/forms/zones/zone_cache.cpp).
  bool forms_align_scratch_copies = false;
  // The form's anchoring template read and decoded from the repository on
  // every run rather than copied from the one kept (lib/forms/form_cache.cpp).
  bool form_template_loaded_each_time = false;
  // The extraction's destination rows all exported before the zones are
  // drawn and all imported after, rather than only the rows drawn on read
  // and written back (lib/forms/zones/extract.cpp).
  bool extract_rows_exported = false;
  // The form run's anchoring template copied from the kept one rather than
  // the kept one lent to the run (lib/forms/zones/form_runs.cpp).
  bool form_template_copied = false;
  // The extraction's page objects found with every mask recorded and the
  // kept ones drawn from their masks, rather than found without masks and
  // the kept ones drawn from the page's runs inside their boxes
  // (lib/forms/zones/extract.cpp, zone_cache.cpp).
  bool extract_records_page_masks = false;
  // The deskew's placed shear steps asking whether a row is white at a
  // step by walking the row's runs from its start every time, rather than
  // with a cursor per row that only moves on (lib/clean/deskew.cpp).
  bool deskew_steps_walk_from_row_start = false;
  // The skew profile measured the way before its pieces' columns were
  // found by a multiplication, its sweeps added eight pieces at a time and
  // the fine sweep scored only the bins its pieces can reach
  // (lib/clean/skew_profile.cpp): each column by a division, four at a
  // time, every bin cleared and scored.
  bool skew_profile_plain = false;
  // The skew profile's sweeps adding whole pieces (eight bytes each, as
  // they were kept before the pieces were kept by line), each sweep with
  // bins of its own cleared whole (lib/clean/skew_profile.cpp).
  bool skew_profile_whole_pieces = false;
  // The skew profile's coarse sweep scoring its slopes one at a time, each
  // with a walk of the pieces, rather than eight slopes a walk
  // (lib/clean/skew_profile.cpp).
  bool skew_profile_one_slope = false;
  // The skew profile's fine sweep scoring its slopes one at a time, each
  // with a walk of the pieces, rather than eight slopes a walk
  // (lib/clean/skew_profile.cpp).
  bool skew_profile_fine_one_slope = false;
  // The eight slopes a walk worked out by the code for any processor, not
  // the AVX2 copy of it (lib/clean/skew_profile.cpp).
  bool skew_profile_baseline_cpu = false;
  // The skew profile's pieces collected from the black runs as the run
  // iterator gives them (lib/image/model/run_cursor.h), rather than read
  // a white and a black run at a time (lib/clean/skew_profile.cpp).
  bool skew_profile_run_iterator = false;
  // The deskew of a page under 150 dpi by the vertical shear with placed
  // steps and the plain horizontal shear, as before the turn that moves
  // small pieces whole (lib/clean/deskew.cpp).
  bool deskew_low_resolution_placed_steps = false;
  // The shears writing their rows through the run writer, run by run, and
  // the horizontal one adding every run of a row again rather than copying
  // its middle runs' bytes (lib/image/model/shear.cpp, lib/clean/deskew.cpp).
  bool shear_rows_through_writer = false;
  // The quarter turn unpacking the whole page into rows of bits before it
  // reads them back 64 columns at a time, rather than reading the runs
  // straight into its blocks (lib/image/model/quarter_turn.cpp).
  bool quarter_turn_whole_page = false;
  // The quarter turn's blocks transposed by the code for any processor,
  // not by the AVX-512 tiles (lib/image/model/quarter_turn.cpp).
  bool quarter_turn_baseline_cpu = false;
  // Every row mirrored run by run, rather than a long row reversed byte
  // for byte (lib/image/model/row_turns.cpp).
  bool mirror_run_by_run = false;
};

TestHooks& test_hooks();

}  // namespace qz
