// The sources and the images of one detection: a row of the detection table,
// a blend of rows, or a user source with its neighbours on the sky; the image
// handles that hold those images, and the main loop's walk over the
// detections.

#include "fluxwright_classes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The tile of a row: its tileid, 1 without a tileid column.
int row_tile(TableInputList& table, int row) { return tile_column >= 0 ? table.iget(tile_column, row) : 1; }

// A new source at row `row` of the table, with its id and tile.
PointSource* source_of_row(TableInputList& table, int row)
{
    auto* source = new PointSource();
    double const x = table.fget(x_column, row);
    double const y = table.fget(y_column, row);
    if (have_fit_area)
        source->Initialize(x, y, table.iget(fitx_column, row), table.iget(fity_column, row));
    else
        source->Initialize(x, y);
    source->detection_id = table.iget(src_column, row);
    source->tile_number = row_tile(table, row);
    return source;
}

// A new source at row `row` of the user list: its id is the 1-based row.
PointSource* source_of_user_row(TableInputList& table, long row)
{
    auto* source = new PointSource();
    source->Initialize(table.fget(x_column, static_cast<int>(row)), table.fget(y_column, static_cast<int>(row)));
    source->detection_id = static_cast<int>(row) + 1;
    source->tile_number = 1;
    return source;
}

// The images of the detection whose map lines the read function picks, for
// every input type; read_detection_map(handle) reads the detection map into
// a handle. tile_of_row is the tile of the detection's row.
template <class ReadDetectionMap>
void images_of_detection(LoopHandles& h, LoopInputs const& in, int tile_of_row, int id,
                         ReadDetectionMap read_detection_map)
{
    Handle& D = *h.detection;
    if (in.MyProcess.INPUT_TYPE->equal(TILE_MAP)) {
        if (in.have_detection_map()) {
            read_detection_map(D);
            if (D.NextTile(&h.tile_number) != 0) {
                h.tile->ReadMap(in.TileMap, h.tile_number - 1, id);
                in.Load(*h.tile);
            }
            D.SelectiveCopy(*h.tile, 0);
            in.Load(D);
        } else {
            h.tile_number = tile_of_row;
            if (h.tile_number != D.tile_number) {
                D.tile_number = h.tile_number;
                D.ReadMap(in.TileMap, h.tile_number - 1, id);
                in.Load(D);
            }
        }
    } else if (in.MyProcess.INPUT_TYPE->equal(DETECTION_MAP)) {
        read_detection_map(D);
        in.Load(D);
    } else if (in.have_detection_map()) {
        read_detection_map(D);
        D.SelectiveCopy(*h.list, 1);
    } else {
        D.detection_number = id;
    }
}

} // namespace

void LoopInputs::Load(Handle& handle) const
{
    handle.ReadData(ImageList, SigmaFileNamesList, PMask, MaskListLabel, MaskValueLabel, NumberMaskLabel);
}

LoopHandles::LoopHandles(LoopInputs const& in, MakeHandle const& make)
{
    bool const have_detection_map = in.have_detection_map();
    if (!have_detection_map)
        tile_number = row_tile(in.InDetectTable, 0);
    list_handle_ = make(0);
    list = list_handle_.get();
    if (in.MyProcess.INPUT_TYPE->equal(TILE_MAP)) {
        int max_images = 0;
        in.TileMap.FindMaxNImages(&max_images);
        tile_handle_ = make(max_images);
        tile = tile_handle_.get();
        if (!have_detection_map) {
            tile->ReadMap(in.TileMap, tile_number - 1, 0);
            in.Load(*tile);
            detection = tile;
            return;
        }
    } else if (!in.MyProcess.INPUT_TYPE->equal(DETECTION_MAP)) {
        list->ReadMap(in.ImageList);
        in.Load(*list);
        if (!have_detection_map) {
            detection = list;
            return;
        }
    }
    detection_handle_ = make(MAX_N_Images);
    detection = detection_handle_.get();
}

void ReadImagesForNextFit(LoopHandles& handles, LoopInputs const& in, int idet)
{
    int const id = in.InDetectTable.iget(src_column, idet);
    images_of_detection(handles, in, row_tile(in.InDetectTable, idet), id,
                        [&](Handle& h) { h.ReadMap(in.DetectionMap, idet, id); });
}

void ReadFitData(PointSource** FirstPS, TableInputList& InDetectTable, int idet)
{
    *FirstPS = source_of_row(InDetectTable, idet);
}

void ReadImagesForNextBlend(LoopHandles& handles, LoopInputs const& in, int idet, int blend_size)
{
    TableInputList& table = in.InDetectTable;
    int const id = table.iget(src_column, idet);
    // The members' ids, by which their map lines are found; counted wide,
    // the table reports the first row it does not have.
    std::vector<long long> member_ids;
    for (long long row = idet; row < idet + static_cast<long long>(blend_size); ++row)
        member_ids.push_back(table.iget(src_column, static_cast<int>(std::min<long long>(row, INT_MAX))));
    images_of_detection(handles, in, row_tile(table, idet), id, [&](Handle& h) {
        h.ReadMap(in.DetectionMap, idet, blend_size, id, member_ids.data());
    });
}

void ReadBlendData(PointSource** FirstPS, TableInputList& InDetectTable, int idet, int blend_size)
{
    PointSource* head = source_of_row(InDetectTable, idet);
    if (object::Stat.I_Debug)
        std::printf("detectx y %f %f detid %d\n", head->GlobalPS.X, head->GlobalPS.Y, head->detection_id);
    PointSource* tail = head;
    // Counted wide: a blend size near the largest int would take the sum
    // past it; the table reports the first row it does not have.
    for (long long row = idet + 1LL; row < idet + static_cast<long long>(blend_size); ++row) {
        tail->next = source_of_row(InDetectTable, static_cast<int>(std::min<long long>(row, INT_MAX)));
        tail = tail->next;
    }
    head->SetPassiveDeblending();
    *FirstPS = head;
}

void ReadImagesForUserFit(LoopHandles& handles, LoopInputs const& in, long* det, int blend_size)
{
    // User sources have no tile: with a tile map alone the detection handle
    // keeps the images of tile 1 loaded at set-up. A detection map names the
    // images of every source, with a tile map as without one; otherwise the
    // detection handle (a handle of its own beside the empty tile handle)
    // would hold no image at all.
    if (!in.have_detection_map())
        return;
    Handle& D = *handles.detection;
    D.ReadMap(in.DetectionMap, det, blend_size);
    if (in.MyProcess.INPUT_TYPE->equal(TILE_MAP) || in.MyProcess.INPUT_TYPE->equal(DETECTION_MAP))
        in.Load(D);
    else
        D.SelectiveCopy(*handles.list, 1);
}

void ReadUserFitData(PointSource** FirstPS, TableInputList& InDetectTable, long* det_array, int blend_size)
{
    PointSource* head = source_of_user_row(InDetectTable, det_array[0]);
    if (object::Stat.I_Debug)
        std::printf("detectx y %f %f detid %d\n", head->GlobalPS.X, head->GlobalPS.Y, static_cast<int>(det_array[0]));
    PointSource* tail = head;
    for (int k = 1; k < blend_size; ++k) {
        tail->next = source_of_user_row(InDetectTable, det_array[k]);
        tail = tail->next;
    }
    if (blend_size >= 2)
        head->SetPassiveDeblending();
    *FirstPS = head;
}

namespace {

// Appends row j to the neighbour list when it lies within ANGULAR_DIST
// arcseconds of the target row.
void take_if_near(TableInputList& table, long target, long j, int* n, bool forward)
{
    double const dist = 3600.0 * wcsdist(ra[target], dec[target], ra[j], dec[j]);
    if (dist > ANGULAR_DIST)
        return;
    blend_det_id[*n] = j;
    if (object::Stat.I_Debug) {
        if (forward)
            std::printf("next det %ld ra dec %f %f dist %f\n", j, ra[j], dec[j], dist);
        else
            std::printf("i %ld next det %ld ra dec %f %f dist %f\n", inp_sort_index[j], j, ra[j], dec[j], dist);
        std::printf("iblend %d detectx y %f %f detid %ld\n", *n, table.fget(x_column, static_cast<int>(j)),
                    table.fget(y_column, static_cast<int>(j)), j);
    }
    ++*n;
}

// The neighbours of the target in the strip order, forward then backward,
// within a Dec window of 3 binsize. A walk that meets the first row beyond
// the window still finishes that row's strip: a strip is ordered by RA and
// its closing row may lie far away in Dec, so stopping there could miss true
// neighbours later in the strip and make the relation one-sided.
int find_neighbours(TableInputList& table, long target)
{
    int n = 1;
    blend_det_id[0] = target;
    if (N_Rows < 2)
        return n;
    double const window = 3 * binsize;
    long const start = inp_sort_index[target];
    auto debug_start = [&](char const* format) {
        if (object::Stat.I_Debug)
            std::printf(format, static_cast<int>(target), start, ra[target], dec[target],
                        table.fget(x_column, static_cast<int>(target)), table.fget(y_column, static_cast<int>(target)));
    };
    debug_start("rec %d i %ld  ra dec %f %f x %f y %f\n");
    // Forward: on while the last row seen lies within the window above the
    // target, then to the end of that row's strip.
    double last = dec[target];
    long p = start;
    while (last - dec[target] <= window && ++p < N_Rows) {
        last = dec[sort_index[p]];
        take_if_near(table, target, sort_index[p], &n, true);
    }
    if (p < N_Rows)
        for (long const end = strip_last[static_cast<std::size_t>(p)]; p < end;)
            take_if_near(table, target, sort_index[++p], &n, true);
    // Backward: on while the last row seen lies strictly within the window
    // below the target, then to the start of that row's strip.
    debug_start("rec %d i %ld  curr ra dec %f %f x %f y %f\n");
    last = dec[target];
    p = start;
    while (dec[target] - last < window && --p >= 0) {
        last = dec[sort_index[p]];
        take_if_near(table, target, sort_index[p], &n, false);
    }
    if (p >= 0 && p != start)
        for (long const begin = strip_first[static_cast<std::size_t>(p)]; p > begin;)
            take_if_near(table, target, sort_index[--p], &n, false);
    return n;
}

// The images of the user source of row rec with its neighbours (in
// blend_det_id); returns their number.
int images_of_user_source(LoopHandles& handles, LoopInputs const& in, int rec)
{
    // A detection map may name more detections than the list has rows. The
    // list reports a row beyond its end, which ends the run (the list is
    // required), before that row can index the list's sorted order.
    if (rec >= N_Rows)
        in.InDetectTable.fget(x_column, rec);
    int const n = find_neighbours(in.InDetectTable, rec);
    ReadImagesForUserFit(handles, in, blend_det_id.get(), n);
    return n;
}

} // namespace

void ForEachDetection(TableInputList& InDetectTable, int n_detected, std::function<void(int, int)> const& step)
{
    for (long long idet = 0; idet < n_detected;) {
        int const row = static_cast<int>(idet);
        int const blend_size = !USER_INPUT && have_blend ? InDetectTable.iget(blendsize_column, row) : 0;
        step(row, std::max(blend_size, 0));
        idet += std::max(blend_size, 1);
    }
}

int ReadImagesOfDetection(LoopHandles& handles, LoopInputs const& in, int idet, int blend_size)
{
    if (USER_INPUT)
        return images_of_user_source(handles, in, idet);
    if (blend_size >= 1) {
        ReadImagesForNextBlend(handles, in, idet, blend_size);
        return blend_size;
    }
    ReadImagesForNextFit(handles, in, idet);
    return 1;
}

PointSource* ReadSourcesOfDetection(TableInputList& InDetectTable, int idet, int blend_size, int n_sources)
{
    PointSource* first = nullptr;
    if (USER_INPUT)
        ReadUserFitData(&first, InDetectTable, blend_det_id.get(), n_sources);
    else if (blend_size >= 1)
        ReadBlendData(&first, InDetectTable, idet, blend_size);
    else
        ReadFitData(&first, InDetectTable, idet);
    return first;
}
