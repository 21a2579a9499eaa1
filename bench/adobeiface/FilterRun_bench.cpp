// Whole filter runs through the real exchange with Tendril (a process started for every run): wall
// time per phase, next to four memcpy passes over the same bytes in the same run, the floor a run
// cannot beat (the document into the mapping and out of it, the result back the same way). One row
// per plug-in and document, named FilterRun/<plug-in>/<document> (pick rows with
// --benchmark_filter):
//   CopyFilter          hands back what it was given, one tile of the host's tile size per call;
//   InvertFilter        writes every pixel: the whole image in one continue call, asking for each
//                       64 x 64 tile through advanceState;
//   InvertWithProgress  writes every pixel band by band (16 rows a call), reporting progress and
//                       asking whether to stop after each band;
//   InvertThroughPorts  asks for no rectangle: reads and writes every channel through its channel
//                       ports, 256 rows a call, in its start call (noise64MP only);
// over noise64MP (8192 x 8192 8-bit RGB noise), flatPage (a 7776 x 5152 white 8-bit RGB page) and
// noisePage (noise of the flat page's size).
//
// Goal: on an 8-processor virtual machine that offers transparent huge pages on request
// ("madvise"), each noise64MP row's median run_over_floor over its nine runs (document, filter and
// result phases over the floor; the process start-up is left out) at most 3 for the plug-ins that
// write every pixel from the rectangles they ask for (CopyFilter, InvertFilter,
// InvertWithProgress) and at most 4 for InvertThroughPorts, in every quiet run of the program; with
// Tendril pinned to two processors (taskset -c 0,1 on the whole program) at most 6.5 for every row.
// Three quiet program runs on the AMD EPYC VM, before the goals were set so, read (medians of
// nine): CopyFilter 2.68, 2.82 and once within 3, InvertFilter 2.73, 3.40 and once within 3,
// InvertWithProgress 3.38, 3.40 and once within 3, InvertThroughPorts 3.60 and 3.51 (the goals
// were 3.7, 4.3, 4.3 and 6). What moved from run to run is where Tendril's new tile memory comes
// from: that host reports the memory its guest leaves free to its host, which takes it back, and a
// first touch of such memory waits for the host (DemoPhases_bench says more); a Tendril started a
// moment after the last one freed its memory takes it at once, one started later pays for it, for
// the document's tiles and again for the output's, and the time between runs (the result checked,
// the floor, the start) lies near the two seconds after which free memory is reported.
// The plug-ins' talks with Tessaly are counted beside the phases (filter_talks: InvertWithProgress
// makes two a band of 16 rows, 1024 over the noise; filter_answering_ms, the time from each
// request's arrival to its answer's post); the other plug-ins make none. At load 36 (other builds
// filling the processors) one program run read CopyFilter 5.41, InvertFilter 9.54,
// InvertWithProgress 7.46 and InvertThroughPorts 5.78: no quiet figure of this code could be had.
// There InvertWithProgress' 1024 talks took 0.17 ms of answering in all: what a talk costs lies in
// its two turns at the semaphores and in Tendril's side of it, not in Tessaly's answer.
//   Beside the phases, Tendril's processor time in the system over the three of them
// (tendril_system_ms; each phase's, and its user time, in the JSON output) tells the runs whose new
// memory the host had taken back: on the quiet AMD host 30-140 ms in runs whose memory came at once
// and 300-590 ms in the others (a profile of those Tendrils finds clear_page_erms in 1500 to 5200
// of their samples, against about 150 in the rest), which hold the slowest runs of every row. Ten
// quiet program runs there (load about 1) read the medians at CopyFilter 2.38-2.62, InvertFilter
// 3.05-3.92, InvertWithProgress 3.11-3.59 and InvertThroughPorts 2.78-4.0; the runs whose memory
// came at once alone, InvertFilter 2.78-3.67 in one program run. The writing filters' goal of 3 was
// met in none of them. Tessaly's waits looking ten times as long for Tendril's next message before
// they sleep (1 ms) measured no gain. Every call of a plug-in into the host asked the kernel for the
// calling thread's identifier (16 thousand system calls a run of InvertFilter, seven in ten of all
// Tendril made); each thread asks once now. Three program runs after that: InvertFilter's filter
// phase 66-75 ms (77-100 before), the medians CopyFilter 2.55-2.72, InvertFilter 2.98-3.28,
// InvertWithProgress 3.11-3.23 and InvertThroughPorts 3.23-3.79: the goal of 3 still not met.
// Then, each change measured in turns with and without it: advance-state looks up the document's
// element type and its levels' channels once a run (asked under the levels' locks at every
// request, each took a cache miss, the helpers reading and storing tiles holding those locks all
// the time: about 7 in 100 of the plug-in thread's samples); the monitor's description is made
// while the document arrives (the colour profiles' first use took 2.5-3.8 ms of the filter
// phase); the read-ahead queues two batches more while the batches queued hold less than 1 MiB
// (InvertFilter's waits for its input, about 8 ms a run, halved), and reads a tile row's bands on
// two helpers at once (InvertWithProgress' filter phase, medians 61, 66 and 65 ms against 74, 74
// and 71 without). Tried and left out: storing each output in two halves side by side (filter
// phase 80 ms against 61: stores into new memory contend), a helper storing every other band of
// the document's chunks, the receiving thread looking for room a moment before it sleeps, a
// longer lead of the document's prefault, prefetching the next input and output buffers and a
// larger store backlog (no gain), more band batches read ahead (no gain, and the noise page's
// peak at 275.7 MB). Two quiet whole runs of ./run bench after it: CopyFilter 2.46 and 2.37,
// InvertFilter 2.79 and 2.95, InvertWithProgress 2.82 and 3.22, InvertThroughPorts 2.88 and 3.06:
// InvertWithProgress met the goal of 3 in one of the two.
//   Then, each change measured in turns with and without it: a look now and then at a plug-in that
// changes its outputs (every 64th output, to see whether it has gone over to handing them back as
// served) lies in the tile row being gathered, and the band that ends the run joins its row (a
// settle before its hand-back had stored the row without it); such tile rows, 9 of the noise's 128
// in InvertWithProgress, had been stored band by band with every tile copied before it was
// overwritten (3456 tile copies a run, 384 now, those of its first tile row). The document's
// prefault helpers are told what the chunks call for by the receiving thread while Tessaly writes
// the next chunk, from the bytes counted, no longer by the store thread under the store's lock
// before and after every store: each telling, with the wake-ups of sleeping helpers, took about
// 25 us on this host, 9 to 15 ms of a run of the store thread, the slowest step of the document's
// way; InvertWithProgress' document phase measured medians of 42-56 ms against 53-67 ms without.
// The streams' band buffers are page memory: one fault for a band where a heap buffer took one
// for each small page, after zeroing them. Tried and left out: starting the document store's
// helpers while the pyramids are made and ending them while the document is adopted (no gain
// measured), and six helpers for the output's memory instead of four: runs whose memory the host
// had taken back (forced by a pause of 3 s before each run) kept their filter phase at 101-124 ms
// either way, waiting for the host whatever the helpers. Three quiet whole runs of ./run bench
// after it (load under 1): CopyFilter 2.18, 2.80 and 2.56, InvertFilter 3.27, 3.41 and 2.75,
// InvertWithProgress 2.72, 3.17 and 2.83, InvertThroughPorts 3.13, 3.75 and 3.33. InvertFilter held
// three and four runs of nine whose memory the host had taken back in the first two
// (tendril_system_ms 420-650, filter phase 114-130 ms), none past 350 ms in the third; in the
// second every program ran slower (the result phase, not changed, read medians of 42-45 ms against
// 32-36 ms in the first, the thumbnail's first request 1.39 over its goal of 1.3). The writing
// filters' goal of 3 was met in one of the three: not yet in every quiet run.
//   Then, looked at without a change: the document's store thread is busy 36-45 ms of the noise's
// 39-50 ms arrival, and the receiving thread waits 10-20 ms of it for room in the chunk queue: the
// arrival is bound by the store, not by Tessaly's writes. Tried and left out, each in turns with
// the code as it is: pinning a tile row's tiles together and storing the rows of mixed tiles past
// the cache (the store 34-47 ms either way); not copying the bands that straddle two chunks into
// the band buffer (with wrong results, as a bound on the gain: 35-42 ms); a band's tiles stored by
// two or three threads at once (document phase medians 73-87 ms against 48-50). Two more quiet
// whole runs of ./run bench: CopyFilter 2.49 and 2.32, InvertFilter 2.97 and 3.10,
// InvertWithProgress 2.57 and 2.77, InvertThroughPorts 3.22 and 3.11. InvertFilter had two runs of
// nine whose memory the host had taken back in each; its other runs read 2.02-3.45 and 2.49-3.22,
// their filter phase 49-65 and 49-76 ms with Tendril's system time alike (70-160 ms): that spread
// does not come from new memory.
//   Then, looked at without a change, InvertFilter's filter phase thread by thread in runs whose
// memory came at once (about 61 ms): the plug-in's thread busy about 51 ms (14-17 of them copying
// each served input into its output, 7 inverting), each of the two read-ahead helpers 48-51 ms
// (23-26 interleaving), the store thread 43-48 ms. Tried and left out, each in turns with the code
// as it is: a run's new tiles made together, under one hold of the record pool's and the tile
// block's locks and outside the channel's lock (a fresh level written tile row by tile row alone
// 0-3 ms faster; no shorter filter phase, its outputs being stored a tile a call); the copy of the
// served input into the output left out, as a bound on what it costs (filter phase 65-72 ms against
// 60-69); two store threads with room for four outputs (a store beside another took twice as long,
// 102-114 ms of stores a run against 41-50, the filter phase 66-75 ms against 61-68). Taking work
// off one thread shortened no phase, and two threads writing new tile memory took as long as one:
// what bounds the phase looks to be the memory the threads share. In the same hour 64 MiB copied
// alone took 2.9 to 5.3 ms from processor to processor and round to round, and two quiet program
// runs read CopyFilter 2.72 and 2.46, InvertFilter 2.81 and 3.15, InvertWithProgress 2.91 and 3.04,
// InvertThroughPorts 3.09 and 3.12; a whole run of ./run bench after them CopyFilter 2.98,
// InvertFilter 3.03 (two runs of nine whose memory the host had taken back, the others 2.31-3.29),
// InvertWithProgress 2.86 and InvertThroughPorts 3.36, every other row meeting its goal.
//   Then, looked at without a change, the result phase of InvertFilter (30-45 ms): Tendril reading
// each chunk from the tiles takes 16-26 ms of it (bimodal from run to run, the same code), copying
// the chunk read ahead into the mapping 10-12 ms, and Tessaly's copies out of it lie under the
// reads. Tried and left out, each in turns with the code as it is: a chunk's rows read from the
// tiles by the receiving thread and four helpers at once (the reads 130 ms: every thread pins its
// tiles under the channel's lock; with the band's tiles pinned first on the receiving thread and
// only the copies shared, 28-32 ms against 18-23), read straight into the mapping that way (the
// phase 68-70 ms against 33-42), and a helper reading every chunk two ahead while the receiving
// thread copies the last one into the mapping (its reads 30-68 ms where the receiving thread's
// take 16-26; the phase 50-54 ms): the reads, the copy into the mapping and Tessaly's copy out of
// it take turns at the same memory, and overlapping them lengthens each. Four quiet program runs
// of the code as it is: CopyFilter 2.65, 2.33, 2.13 and 2.27, InvertFilter 2.89, 2.82, 2.80 and 2.79,
// InvertWithProgress 2.81, 2.77, 2.65 and 3.02, InvertThroughPorts 3.21, 3.36, 3.14 and 3.68.
//   On the 8-processor AMD EPYC VM of family 25 (Zen 3, no AVX-512), shared with five other
// developers' builds (load 3.6 to 23; no quiet figure could be had), looked at for what
// makes the spread, over 144 runs of the noise rows (two program runs each of the code before and
// after the change below, in turns, load 10 to 13): the floor took 58-108 ms (median 70, its spread
// a quarter of the runs'), and the runs' figures follow their phases' time (correlation 0.95) and
// not the floor's (-0.02). The phases' time follows Tendril's system time (0.78), which falls in
// two: 54 runs whose filter phase took 220-490 ms of it (median 315; the output's new tile memory,
// whose pages the host had taken back: this guest reports its free memory to the host in blocks of
// 8 MiB), their filter phase a median 288 ms and their figure 7.54, and 90 runs at 40-90 ms (filter
// phase 112 ms, figure 4.39). CopyFilter, which takes no new memory for its outputs, had none of
// the first kind; each invert row had 3 to 8 of its nine in a program run, and the load moved every
// phase besides. A row's verdict there turns on how many of its runs' memory the host had taken
// back and on the load, not on the floor's pace. The outputs' store went through the de-interleave
// that LevelTransfers_bench's WriteLevelByTileRows row now measures (a level written in tile rows
// 35 ms where it took 53, in bands of 16 rows 50 where it took 72): in five program runs of the two
// invert rows each, in turns with the code before at load 12 to 16, the filter phase of
// InvertWithProgress' runs that took no memory back measured a median of 266 ms against 327 (figure
// 6.53 against 8.03), InvertFilter's 174 against 165, no gain beyond the spread where its threads
// share the processors with the load. Five whole runs of ./run bench with it (load 8 to 10, 8.5
// rising to 18, 6.4 to 12.8, 4.4 to 9 and 3.6 to 4.1): CopyFilter 3.1, 4.36, 4.24, 3.54 and 2.75,
// InvertFilter 5.58, 6.5, 4.64, 3.58 and 3.31, InvertWithProgress 7.42, 6.44, 4.08, 4.41 and 4.09,
// InvertThroughPorts 6.51, 6.10, 4.24, 3.35 and 3.99.
//   The same host later, at load 0.2 to 2 (no other builds), looked at for the two kinds of runs:
// it reports free memory to its host in blocks of 2 MiB there (page_reporting_order 9), two
// seconds after it is freed. 192 MiB of new large pages touched by one thread took 21-29 ms when
// freed a moment before and 200-290 ms when freed 2.5 s before (4, 8 threads: 80-88, 47-54 ms);
// on small pages 135-200 ms either way (8 threads 31 ms). With the reporting turned off for a
// program run, as a measure only, every run's memory came at once, and the medians still read
// CopyFilter 2.78, InvertFilter 3.23, InvertWithProgress 3.04 and InvertThroughPorts 3.18, their
// phases about 90 (document), 75-105 (filter) and 60-85 ms (result) against a floor of 80-87: the
// writing filters' goal of 3 is missed here by the runs whose memory came at once as well. With
// it on, the same hour: InvertFilter 4.96 and 4.40 (five and four runs of nine with 350-990 ms of
// system time), InvertThroughPorts 3.61. A whole run of ./run bench (load 1 to 2): CopyFilter
// 2.63, InvertFilter 3.33, InvertWithProgress 3.29, InvertThroughPorts 3.61. Tried and left out:
// room for 16 chunks of the document where there is for 4, so that its prefault helpers may run
// further ahead (27 runs each in turns: the document phase of runs whose memory the host had
// taken back 141 ms against 144, the medians 3.3 against 3.2).
//   Then, on the same host (load about 1), looked at thread by thread: in the result phase Tendril's
// sending thread was busy the whole phase, and in its slow runs (70-105 ms against 43-48) the copy
// of each chunk read ahead into the mapping took 40-57 ms where it took 8-10 in the others, with
// the same reads from the tiles beside it. Copying a chunk into memory that another process's
// processor has just read out of takes every line back from that processor first: measured apart,
// 1 MiB copies into a shared mapping that a process pinned elsewhere reads out took 42-53 ms for
// 192 of them (9 ms within one process), 12-14 ms with non-temporal stores, whichever two
// processors; how far apart the two are on the host decides, and the scheduler places them anew
// every run. Chunks now go into the mapping with non-temporal stores (Tendril's result chunks,
// and the peer's document chunks), and so does the document's copy out of the mapping into the
// store thread's queue, which that thread reads next on another processor; and a result chunk's
// whole rows are read from the tiles straight into it, through a one-row buffer only where the
// chunk cuts a row (half of the bytes had gone through a band buffer first). Measured in turns
// with the code before (program runs of the noise rows, medians of nine): the result phase 41-48
// ms in every run against 48-81, the document phase 79 ms against 84 (the peer's stores) and 86
// against 94 (the queue's). InvertFilter then read 2.47-2.90 and InvertWithProgress 2.55-2.90 in
// such program runs. Tried and left out: the read-ahead's interleave of a single tile past the
// cache, and the served input copied into the output past the cache (no gain beyond the spread).
//   Then, on the same host, InvertThroughPorts' filter phase: 73-110 ms in runs whose memory came at
// once and 160-410 ms in the others (three or four of nine in a whole run, its median 3.37-4.59 in
// two of four whole runs). A port's write fills the output's new tiles on the plug-in's thread,
// which faulted every page alone. The memory a port's next writes take is now made present ahead
// on helpers, as it is for the stores (OutputMemoryAhead): medians 2.66-3.00 against 3.35-3.79 in
// three program runs each in turns with the code before, filter phase 72-84 ms against 100-152.
// Four whole runs of ./run bench with it (load about 1): CopyFilter 2.44, 2.15, 2.09 and 2.33,
// InvertFilter 2.62, 2.92, 2.43 and 2.97, InvertWithProgress 2.94, 2.99, 2.67 and 3.02,
// InvertThroughPorts 2.54, 2.56, 2.44 and 2.59 (the last two with every copy of more than 2 KiB
// between buffers placed by chance going through CopyPlain); in the six whole runs of the code
// before on that host, InvertWithProgress had read 2.70-3.17 and InvertThroughPorts 2.91-4.59.
// InvertWithProgress stays on its goal: in four program runs each right after the last whole run,
// 3.01-3.12, and 3.04-3.44 with Tessaly's waits looking ten times as long (1 ms) before they sleep.
//   On the 8-processor AMD EPYC VM of family 23 (Zen 2, no AVX-512), shared with five other
// developers' builds and tests (load 20 to 170 throughout, their page cache filling the memory: a
// new large page there comes as often from reclaim as from a free list; no quiet figure could be
// had), looked at for what moves a row's verdict from program run to program run, with the
// kernel's page-allocation events and fault counts rather than wall time. Three things do:
// (1) new memory the host has taken back (it reports the guest's free 2 MiB blocks, page reporting
// order 9): 192 MiB of new large pages touched by one thread took 59-62 ms when freed a moment
// before and 460-530 ms otherwise (two to eight threads 205-280 ms, no faster with more; load 20
// to 25); Tendril's system time over the phases read 160-860 ms from run to run. (2) Helpers that
// made memory present ahead raced: two touched the pieces (1 MiB) of one large page at once, each
// cleared a large page of its own and the system threw one away; InvertWithProgress' Tendrils lost
// 7 to 120 such races a run (median 73 of some 280 large pages allocated, up to 240 MiB cleared for
// nothing, on the helpers that new memory from the host keeps waiting), and the document's store
// lost a few to them too. Helpers now take the pieces of a large page together and leave the
// store's large page to it: 0 or 1 a run.
// (3) Where the threads run: the VM's processors lie in two groups of four (0, 2, 5, 7 and 1, 3,
// 4, 6 that day) that hand a cache line over in 50-70 ns within a group and 380-450 ns across,
// which the guest's scheduler does not know; each run's threads fall anew. Program runs of the two
// invert rows in strict alternation with the code before, under SCHED_FIFO (chrt -f 10) so that
// the builds could not take the processors, at load 150 to 160: InvertWithProgress 3.24, 3.21,
// 3.18 and 3.09 against 3.43, 3.14, 3.38 and 3.26 before (filter phase 144-151 ms against
// 148-173), InvertFilter 2.79, 3.29, 2.92 and 2.65 against 2.79, 2.95, 3.25 and 2.74: there the
// runs' memory came back from the host in most runs either way (system time 480-730 ms).
//   On an AMD EPYC family 23 model 1 (Zen 1) VM, shared with another developer's builds and tests
// (load 3 to 7), looked at for what InvertWithProgress' 1024 talks cost beyond their answers, with
// the scheduler's switch and futex events of Tendril's threads and the peer (perf). Two things did,
// neither in the answering: (1) every talk that ended on the plug-in's thread woke the exchange's
// thread, which had nothing to do: 770-1060 wake-ups a run, each followed by the plug-in's thread
// waiting for the lock that thread then held (980-1270 lock hand-overs a run). A talk now wakes
// it only where a conversation was asked meanwhile or the host waits for the exchange. (2) The
// peer, asleep between two bands (its wait looks 100 us; a band takes longer), was woken onto the
// plug-in's processor and took it over at once, then looked for Tendril's next message there for
// its 100 us while the plug-in's thread, which was to send it, waited beside it: 150-1050 times a
// run, 10-136 ms of the plug-in's thread off its processor. Waits at the semaphores now offer the
// processor between looks (a system call that returns at once where nobody waits for it): the
// same wake-ups cost 0.1-15 ms a run. Three program runs of the two invert rows each in turns,
// the code before, (1) alone and both (load 3 to 4.4; medians of nine): InvertWithProgress'
// filter phase 143, 189 and 132 ms before, 128, 139 and 135 with (1), 137, 130 and 139 with both,
// its figure 3.5, 3.6 and 3.2 before against 3.2, 3.2, 3.1 and 3.2, 3.1, 3.1; Tendril's user time
// in the phase 380-450 ms before, 340-410 and 380-390 after, its system time 80-200 ms in all
// (the runs whose memory came back from the host among them); InvertFilter's filter phase 82-105
// ms and its figure 2.6-3.0 in all but one (195 ms, 4.6). Over all nine runs of three or four
// program runs each in turns, InvertWithProgress' filter phase read a median of 217 ms before
// and 193 after (load 4 to 5.5), 174 and 136 (load 4). Three more program runs each at load 2.6
// to 3.7: InvertWithProgress' filter phase 151, 142 and 144 ms before, 135, 225 (its system time
// 260 ms: memory from the host) and 138 with (1), 126, 143 and 131 with both, its figure 3.3,
// 3.5 and 3.1 before and 3.3, 3.1 and 3.2 with both, Tendril's user time in the phase alike
// (400-450 ms against 410-420); InvertFilter 82-125 ms, 2.5-3.3. What the talks still cost is
// mostly the peer's wake-up once a band: it sleeps about 500 times a run where it slept 900, and
// the plug-in's thread looks for the answer meanwhile. Beside the talks, the plug-in's thread
// still sleeps at a lock or condition 180-270 times a run (not looked into further: the waits for
// its input read ahead and for room among the stores sleep past a look of 100 us). The goal of 3
// is not yet met with margin at these loads.
//   On the 8-processor AMD EPYC VM that reports family 23 (Zen 1 as its guest sees it; December
// 2026), the document phase timed inside Tendril: its one store thread was busy 80-90 ms of the
// noise's 90, its tile stores waiting on source lines that the copy out of the mapping had sent
// past the caches, half of every band (those cut by a chunk's end) copied once more into the band
// buffer. The chunks now wait in a ring that holds each band whole (BandRing), and two store
// threads take whole bands side by side (a band's tiles are its own, unlike the band split
// between threads above): the demo's document phase 81-87 ms against 95-99 (medians of six fresh
// runs each, in turns), three store threads no better. The first whole ./run bench after it (load
// about 1): CopyFilter 2.56, InvertFilter 2.59, InvertWithProgress 3.10, InvertThroughPorts 2.71,
// their document phases 82-87 ms but CopyFilter's 115; the two whole runs before it that day read
// InvertFilter 3.07 and 3.32, InvertWithProgress 3.66 and 3.76. InvertWithProgress' filter phase
// (135 ms against InvertFilter's 89) is its 1024 talks, about 34 us a hand-over on this host
// (TalkHandOver_bench): the goal of 3 is still not met there.
// Earlier goals and their figures: at most the highest median measured plus the spread between
// runs of the program (0.2 to 0.4, see below): CopyFilter 3.7, InvertFilter and InvertWithProgress
// 4.3, InvertThroughPorts 6. The figures, of this
// code and of the code before its last round of locking and settling, measured in turns on the
// 8-processor Xeon VM at load 1 to 2 (medians of 5 to 18 runs): CopyFilter 1.8 to 3.1 (2.0 to 3.0
// before), InvertFilter 2.5 to 3.6 (2.9 to 3.6 before), InvertWithProgress 3.1 to 3.7 (3.0 to 3.5
// before); pinned InvertFilter 4.2 and 6.2 (4.2 and 4.8 before), InvertWithProgress 4.6 and 4.9
// (5.1 and 6.1 before). On the 8-processor AMD EPYC VM (transparent huge pages "madvise") the
// only runs to be had were at load 11 to 45, other builds filling the processors, and they swing
// with it: CopyFilter 7.8, 5.4 and 9.9 at load 32 to 42 and 6.4 at load 11 to 16, InvertFilter
// 14.4, 12.6 and 8.0, InvertWithProgress 16.2, 14.5 and 11.1, InvertThroughPorts 8.7, 8.4 and 7.8;
// pinned CopyFilter 3.5, 6.5 and 5.8, InvertThroughPorts 6.1, 10.1 and 5.0 (load 39, 42 to 45, and
// 16). The goals rest on the Xeon's figures at load 1 to 2 and on the AMD host's pinned figures at
// the lowest loads it offered. A single run's figure swings
// more (InvertFilter 1.7 to 4.7 within one program run at load 1 on the Xeon VM: its three phases
// and its floor each vary by a third there). The goals had been 3 and 4 from earlier runs of the
// same host type (CopyFilter 2.5 to 2.8, InvertFilter 2.8 to 3.0), which the older code no longer
// meets either; five runs a row left the medians 0.3 to 0.6 apart between two runs of the program,
// nine still 0.2 to 0.4. Eight whole runs of all programs on the AMD EPYC VM (load 0.5 to 1.5)
// then read the medians at CopyFilter 2.54-3.39, InvertFilter 3.15-4.02 and InvertWithProgress
// 3.06-4.06, at or over the goals of 3.5 and 4 then; they are now 3.7 and 4.3.
//   InvertThroughPorts' port calls copy rows straight between the tiles and the plug-in's memory,
// but all of them on the plug-in's one thread; no read-ahead or store thread can work beside it,
// and until the helpers above made its new tile memory present ahead, it also waited for the system
// to clear every page its writes filled. On the Xeon VM that first touch was fast in about two runs
// of three and five times as dear in the others (filter phase 115-195 ms or 570-820 ms, the same
// page faults, no compaction; the system's page clearing takes the time), with the code before
// alike: its median read 3.5 and 5.3 in two runs of nine, 3.8 and 4.4 over fifteen and eighteen
// (the earlier code 3.8 over fifteen), pinned 5.5 (4.6 before) on the Xeon VM, 5.0 to 10.1 on the
// AMD VM at load 16 to 45.
// (With load averages of 5 to 10 on the 8 processors its median had measured 3.0 to 5.1, its
// filter phase 145-230 ms, where InvertFilter's measured 3.2 to 6.0; when each call still went
// through two staging buffers each way, 5.1 to 6.1 at those loads, and 4.75 at load 1.)
// The page rows are there for the memory: Tendril's peak resident size at most 48 MB for the white
// page, and for noisePage no more than 275 MB.
// Each run reports its figure and goal, and the row's median (the library's "_median" row, in the
// console and in the JSON output alike) states the verdict on the median of its nine:
// run_over_floor on the noise64MP rows (with the pinned goals for a program that may keep no more
// than two processors busy), the peak resident size on the page rows, which leave run_over_floor
// out (their floor is beside their time).
//
// Every row also reports Tendril's peak resident size in its run (tendril_peak_rss_MB, its own
// high-water mark looked at while it runs: a reaped child's resource usage would report this
// program's size, which the kernel counts for the child until it starts Tendril) and the page
// faults Tendril and the peer (this process) took in each phase, minor and major: on a virtual
// machine a first touch of new memory is dear, and the document's tile memory is all new in every
// Tendril. The machine's page settings are in the context. The reported time is the three phases'
// sum.
//
// The console shows of each run its time, its three phases, the plug-in's talks and the figure its
// goal judges, and the verdict on the median row; every other figure (each phase's page faults,
// the floor, the goals, the talks' answering time) is in the JSON output (./run bench keeps it in
// build/release/bench-json and bench.log). What Tendril writes to its error output goes to this
// program's, but for the line that every start logs because this machine has no monitor profile
// ("Constant profile *SCREEN0 not found").

#include "MedianVerdicts.h"
#include "PlainMemory.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "platform/ProcessorCount.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Vemar;
using namespace Vemar::DataStorage;

namespace {

enum class Page
{
    Noise,
    White,
};

struct DocumentKind
{
    const char* name;
    Page page;
    int32_t width;
    int32_t height;
};

const DocumentKind kNoise{"noise64MP", Page::Noise, 8192, 8192};
const DocumentKind kFlatPage{"flatPage", Page::White, 7776, 5152};
// The flat page's size in noise: how much of the flat page's small size its flatness buys.
const DocumentKind kNoisePage{"noisePage", Page::Noise, 7776, 5152};

struct PluginKind
{
    const char* entry;
    // Whether the plug-in hands back 255 - x for every sample x, else x itself.
    bool inverts;
    // Its noise64MP row's run_over_floor goals (see the header): on all processors, and with the
    // program kept to two.
    double goal;
    double pinnedGoal;
    const char* module = VEMAR_BENCH_PLUGINS;
};

const PluginKind kCopy{"CopyFilter", false, 3, 6.5};
const PluginKind kInvert{"InvertFilter", true, 3, 6.5};
const PluginKind kInvertWithProgress{"InvertWithProgress", true, 3, 6.5};
const PluginKind kInvertThroughPorts{"InvertThroughPorts", true, 4, 6.5, VEMAR_BENCH_PORTS_PLUGINS};

AdobeIFace::Tessaly::PeerDocument makeDocument(const DocumentKind& kind)
{
    AdobeIFace::Tessaly::PeerDocument doc;
    auto& info = doc.info;
    info.elementType = ChannelType_u8;
    info.imageChannels = ChannelSet(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
    info.documentChannels = info.imageChannels;
    info.documentSize = info.layerSize = QSize(kind.width, kind.height);
    info.targetArea = DataRect(0, 0, kind.width, kind.height);
    for (int c = 0; c < 3; ++c) {
        std::vector<uint8_t> plane(std::size_t(kind.width) * std::size_t(kind.height), 255);
        if (kind.page == Page::Noise)
            for (std::size_t i = 0; i < plane.size(); ++i)
                plane[i] = uint8_t((i * 2654435761u >> (8 * c)) & 0xFF);
        doc.channels.push_back(std::move(plane));
    }
    return doc;
}

std::string rowName(const PluginKind& plugin, const DocumentKind& kind)
{
    return std::string("FilterRun/") + plugin.entry + "/" + kind.name;
}

// The document of the rows being run, laid out in its blocks from run to run as an editor holds
// it (the result comes back over the channel blocks), and the floor's buffers, touched before any
// run is timed. Made again when the rows move on to another document.
struct Workspace
{
    const DocumentKind* kind = nullptr;
    AdobeIFace::Tessaly::PeerDocument doc;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;

    std::size_t bytes() const { return std::size_t(kind->width) * std::size_t(kind->height) * 3; }
};

Workspace& workspaceFor(const DocumentKind& kind)
{
    static Workspace space;
    if (space.kind != &kind) {
        space = Workspace{};
        space.kind = &kind;
        space.doc = makeDocument(kind);
        space.blocks = space.doc.blocks();
        space.a.assign(space.bytes(), 1);
        space.b.assign(space.bytes(), 2);
    }
    return space;
}

// The transparent huge page settings (the chosen word stands in brackets).
std::string settingOf(const char* name)
{
    std::ifstream in(std::string("/sys/kernel/mm/transparent_hugepage/") + name);
    std::string line;
    std::getline(in, line);
    return line.empty() ? "unknown" : line;
}

const bool contextNoted = [] {
    benchmark::AddCustomContext("thp_enabled", settingOf("enabled"));
    benchmark::AddCustomContext("thp_defrag", settingOf("defrag"));
    benchmark::AddCustomContext("thp_shmem_enabled", settingOf("shmem_enabled"));
    benchmark::AddCustomContext("thp_size", settingOf("hpage_pmd_size"));
    return true;
}();

// Sums of the phases over the iterations of one repetition.
struct PhaseSums
{
    const char* name;
    double AdobeIFace::Tessaly::PeerRunTimes::*ms;
    AdobeIFace::Tessaly::PeerPhaseFaults AdobeIFace::Tessaly::PeerRunTimes::*faults;
    double msSum = 0;
    double tendrilMinor = 0, tendrilMajor = 0, peerMinor = 0, peerMajor = 0;
    double tendrilUserMs = 0, tendrilSystemMs = 0;

    void add(const AdobeIFace::Tessaly::PeerRunTimes& times)
    {
        msSum += times.*ms;
        const AdobeIFace::Tessaly::PeerPhaseFaults& f = times.*faults;
        tendrilMinor += double(f.tendril.minor);
        tendrilMajor += double(f.tendril.major);
        peerMinor += double(f.peer.minor);
        peerMajor += double(f.peer.major);
        tendrilUserMs += f.tendrilProcessor.userMs;
        tendrilSystemMs += f.tendrilProcessor.systemMs;
    }
    void report(benchmark::State& state, double n) const
    {
        const std::string prefix(name);
        state.counters[prefix + "_ms"] = msSum / n;
        state.counters[prefix + "_tendril_minflt"] = tendrilMinor / n;
        state.counters[prefix + "_tendril_majflt"] = tendrilMajor / n;
        state.counters[prefix + "_peer_minflt"] = peerMinor / n;
        state.counters[prefix + "_peer_majflt"] = peerMajor / n;
        state.counters[prefix + "_tendril_user_ms"] = tendrilUserMs / n;
        state.counters[prefix + "_tendril_system_ms"] = tendrilSystemMs / n;
    }
};

// Whether the result is the document, or its inverse, channel by channel; an inverted result is
// turned back into the document in place, so that the next run sends the same pixels.
bool resultAsExpected(
    std::vector<std::vector<uint8_t>>& result, const AdobeIFace::Tessaly::PeerDocument& doc, bool inverted)
{
    if (result.size() < doc.channels.size())
        return false;
    for (std::size_t c = 0; c < doc.channels.size(); ++c) {
        std::vector<uint8_t>& got = result[c];
        const std::vector<uint8_t>& sent = doc.channels[c];
        if (got.size() != sent.size())
            return false;
        if (!inverted) {
            if (got != sent)
                return false;
            continue;
        }
        uint8_t differs = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            got[i] = uint8_t(255 - got[i]);
            differs |= uint8_t(got[i] ^ sent[i]);
        }
        if (differs != 0)
            return false;
    }
    return true;
}

constexpr int kRepetitions = 9;

// Tendril's error output of the last run, but for the line every start logs on a machine without a
// monitor profile, to this program's error output.
void forwardTendrilMessages(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::string startup = "Constant profile *SCREEN0 not found";
        if (line.size() >= startup.size() && line.compare(line.size() - startup.size(), startup.size(), startup) == 0)
            continue;
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
}

void filterRun(benchmark::State& state, const PluginKind& plugin, const DocumentKind& kind)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    AdobeIFace::Tessaly::ProvideRuntimeFolder(VEMAR_BENCH_RUNTIME);
    Workspace& space = workspaceFor(kind);
    const std::size_t bytes = space.bytes();
    double floorMs = 0;
    double peakResidentMB = 0;
    double talks = 0, answeringMs = 0;
    using Times = AdobeIFace::Tessaly::PeerRunTimes;
    PhaseSums phases[] = {{"start_load", &Times::startAndLoad, &Times::startAndLoadFaults},
        {"document", &Times::document, &Times::documentFaults}, {"filter", &Times::filter, &Times::filterFaults},
        {"result", &Times::result, &Times::resultFaults}};
    for (auto _ : state) {
        floorMs += fourCopiesMs(space.a.data(), space.b.data(), bytes);

        AdobeIFace::Tessaly::TessalyPeer peer(AdobeIFace::kNominalMappingSize);
        peer.tendrilOptions.stderrPath = VEMAR_BENCH_TENDRIL_MESSAGES;
        Times times;
        auto result = AdobeIFace::Tessaly::RunBlocksThroughTendril(
            peer, VEMAR_BENCH_TENDRIL, plugin.module, plugin.entry, space.blocks, &times);
        // Tendril's messages once it has ended, whichever way the run went.
        const auto endTendril = [&peer] {
            peer.stopTendril(AdobeIFace::Tessaly::TessalyPeer::kTendrilStopMs);
            forwardTendrilMessages(VEMAR_BENCH_TENDRIL_MESSAGES);
        };
        // A run that fails may keep the document's blocks: the next row makes them again.
        if (!result || result->result != 0 || result->blocks.size() != 4) {
            endTendril();
            space.kind = nullptr;
            state.SkipWithError("the run failed");
            return;
        }
        const bool endedWell = peer.waitTendrilExit(20000) == 0;
        endTendril();
        if (!endedWell) {
            space.kind = nullptr;
            state.SkipWithError("Tendril did not end well");
            return;
        }
        peakResidentMB += double(times.tendrilPeakResidentBytes) / double(1 << 20);
        state.SetIterationTime((times.document + times.filter + times.result) / 1000.0);
        const bool expected = resultAsExpected(result->blocks, space.doc, plugin.inverts);
        space.blocks.assign(1, {});
        space.doc.info.serialize(space.blocks[0]);
        for (std::size_t c = 0; c < space.doc.channels.size(); ++c)
            space.blocks.push_back(std::move(result->blocks[c]));
        if (!expected) {
            space.kind = nullptr;
            state.SkipWithError("the result is not the plug-in's");
            return;
        }
        for (PhaseSums& phase : phases)
            phase.add(times);
        talks += double(times.filterRequests);
        answeringMs += times.filterAnsweringMs;
    }
    const double n = double(state.iterations());
    state.counters["floor_4memcpy_ms"] = floorMs / n;
    for (const PhaseSums& phase : phases)
        phase.report(state, n);
    state.counters["tendril_peak_rss_MB"] = peakResidentMB / n;
    state.counters["filter_talks"] = talks / n;
    state.counters["filter_answering_ms"] = answeringMs / n;
    // What moves from run to run: Tendril's processor time in the system over the three phases.
    state.counters["tendril_system_ms"]
        = (phases[1].tendrilSystemMs + phases[2].tendrilSystemMs + phases[3].tendrilSystemMs) / n;
    const std::string row = rowName(plugin, kind);
    if (&kind == &kNoise) {
        const bool pinned = Vemar::Platform::usableProcessorCount() <= 2;
        const double goal = pinned ? plugin.pinnedGoal : plugin.goal;
        BenchVerdict::medianVerdict(state, row, "run_over_floor",
            (phases[1].msSum + phases[2].msSum + phases[3].msSum) / floorMs, BenchVerdict::atMost(goal), kRepetitions);
    } else {
        BenchVerdict::medianVerdict(state, row, "tendril_peak_rss_MB", peakResidentMB / n,
            BenchVerdict::atMost(kind.page == Page::White ? 48 : 275), kRepetitions);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

const bool rowsRegistered = [] {
    struct Row
    {
        const PluginKind* plugin;
        const DocumentKind* document;
    };
    const Row rows[] = {{&kCopy, &kNoise}, {&kInvert, &kNoise}, {&kInvertWithProgress, &kNoise},
        {&kInvertThroughPorts, &kNoise}, {&kCopy, &kFlatPage}, {&kInvertWithProgress, &kFlatPage},
        {&kCopy, &kNoisePage}, {&kInvertWithProgress, &kNoisePage}};
    for (const Row& row : rows) {
        benchmark::RegisterBenchmark(rowName(*row.plugin, *row.document).c_str(),
            [plugin = row.plugin, document = row.document](
                benchmark::State& state) { filterRun(state, *plugin, *document); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(kRepetitions);
    }
    return true;
}();

// The console reporter of this program: the counters a reader of the console needs (see the
// header); the JSON output keeps them all.
class NarrowConsoleReporter : public BenchVerdict::MedianVerdicts<benchmark::ConsoleReporter>
{
public:
    using BenchVerdict::MedianVerdicts<benchmark::ConsoleReporter>::MedianVerdicts;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        static const std::set<std::string> shown = {"document_ms", "filter_ms", "result_ms", "filter_talks",
            "run_over_floor", "tendril_peak_rss_MB", "tendril_system_ms"};
        std::vector<Run> narrow(runs);
        for (Run& run : narrow)
            for (auto counter = run.counters.begin(); counter != run.counters.end();)
                counter = shown.count(counter->first) != 0 ? std::next(counter) : run.counters.erase(counter);
        BenchVerdict::MedianVerdicts<benchmark::ConsoleReporter>::ReportRuns(narrow);
    }
};

} // namespace

int main(int argc, char** argv)
{
    return BenchVerdict::runWithMedianVerdicts<NarrowConsoleReporter>(argc, argv);
}
