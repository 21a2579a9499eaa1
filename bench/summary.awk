# The benchmarks' verdicts, from a log of their console or JSON output (./run bench's bench.log:
# "== <program>" before each program's output, "-- wall time <s> s" and "!! failed ..." after it).
#
# A ratio row is a row that shows a ratio ("<row>_over_<floor>", "vs_<twin>") or says why it has
# no goal. Each states its verdicts ("<ratio> <value> <= <goal>: met" or "missed") or, in so many
# words, why it has none ("<why>: no goal"). A row is an error row when a ratio of it is zero,
# infinite or NaN (which no goal can judge), when it says "error", when the library reports an
# error for it, or when it shows a ratio and says neither its verdict nor why it has none.
# Repetitions of a row and their mean and median count as one row; spreads (stddev, cv) are left
# out, since a spread of 0 is a true figure.
#
# Per program: how many rows met their goals, how many have none (listed by their reason), each
# row that missed a goal (with the verdicts it missed) and each error row, and the program's wall
# time; a program that stated no verdict at all is flagged. Then the whole run's. Exit status 1
# when any row is an error row or any program stated no verdict: a program that ended before its
# rows, or whose rows all lost their verdicts, has judged nothing.

function duration(seconds, whole) {
    if (seconds < 60) return sprintf("%.1f s", seconds)
    whole = int(seconds + 0.5)
    return sprintf("%d min %02d s", int(whole / 60), whole % 60)
}

function isRatioName(name) {
    return name ~ /(^|_)(over|vs)_/ && name !~ /_goal$/
}

# A ratio as the console (1.52, 250m, 1.2k, inf, -nan) or JSON (1.52e+00, Infinity, NaN) prints it.
function isMeasured(value, v) {
    if (value ~ /[Ii]nf|[Nn]a[Nn]/) return 0
    v = value
    sub(/[kMGTPEmunpf]$/, "", v)
    return v ~ /^[0-9.eE+-]+$/ && v + 0 > 0
}

# The row a line belongs to: repetitions, means and medians to their row; "" for a spread.
function rowOf(name) {
    if (name ~ /_(stddev|cv)$/) return ""
    sub(/_(mean|median)$/, "", name)
    if (!(name in known)) {
        known[name] = 1
        order[++rows] = name
    }
    return name
}

function addTo(list, row, text) {
    if (index(", " list[row] ", ", ", " text ", ") == 0)
        list[row] = list[row] (list[row] == "" ? "" : ", ") text
}

function readCounter(row, name, value) {
    if (!isRatioName(name)) return
    ratioShown[row] = 1
    if (!isMeasured(value)) addTo(errors, row, name " " value ": error")
}

function readLabel(row, label, n, i, piece, parts, value) {
    n = split(label, parts, /, /)
    for (i = 1; i <= n; i++) {
        piece = parts[i]
        if (match(piece, /[A-Za-z0-9_\/]+ [^ ]+ [<>]= [^ ]+: (met|missed)$/)) {
            piece = substr(piece, RSTART)
            value = piece
            sub(/^[^ ]+ /, "", value)
            sub(/ .*/, "", value)
            if (!isMeasured(value)) {
                addTo(errors, row, piece)
                continue
            }
            verdicts[row]++
            if (piece ~ /: missed$/) {
                sub(/: missed$/, "", piece)
                addTo(misses, row, piece)
            }
        } else if (piece ~ /: error$/) {
            addTo(errors, row, piece)
        } else if (piece ~ /: no goal$/) {
            sub(/: no goal$/, "", piece)
            addTo(reasons, row, piece)
        }
    }
}

# A list of rows after its head, broken between rows into lines of about 110 characters, the
# lines after the first indented under the list.
function wrapped(head, list, n, i, names, line, out) {
    n = split(list, names, /, /)
    line = head
    for (i = 1; i <= n; i++) {
        if (i > 1 && length(line) + length(names[i]) + 2 > 110) {
            out = out line ",\n"
            line = "             " names[i]
        } else {
            line = line (i > 1 ? ", " : "") names[i]
        }
    }
    return out line "\n"
}

function flush(i, row, met, missed, goalless, failed, line, why, byReason, reasonOrder, reasonCount, r) {
    if (program == "") return
    met = missed = goalless = failed = 0
    detail = ""
    reasonCount = 0
    for (i = 1; i <= rows; i++) {
        row = order[i]
        if (errors[row] == "" && verdicts[row] == 0 && reasons[row] == "" && ratioShown[row])
            errors[row] = "a ratio without a verdict or the reason it has none"
        if (errors[row] != "") {
            failed++
            detail = detail "    error    " row ": " errors[row] "\n"
        } else if (verdicts[row] > 0) {
            if (misses[row] == "") met++
            else {
                missed++
                detail = detail "    missed   " row ": " misses[row] "\n"
            }
        } else if (reasons[row] != "") {
            goalless++
            why = reasons[row]
            if (!(why in byReason)) reasonOrder[++reasonCount] = why
            byReason[why] = byReason[why] (byReason[why] == "" ? "" : ", ") row
        }
    }
    for (r = 1; r <= reasonCount; r++)
        detail = detail wrapped("    no goal  (" reasonOrder[r] "): ", byReason[reasonOrder[r]])
    if (met + missed == 0) {
        line = "!! " program ": no verdict"
        flagged++
    } else {
        line = program ": " met " of " (met + missed) " rows met their goals"
    }
    if (goalless) line = line ", " goalless " without a goal"
    if (failed) line = line ", " failed " error" (failed == 1 ? "" : "s")
    if (status != "") line = line ", " status
    if (wall != "") line = line " (" duration(wall) ")"
    print line
    printf "%s", detail
    totalMet += met
    totalJudged += met + missed
    totalGoalless += goalless
    totalErrors += failed
    program = ""
}

function reset() {
    split("", known); split("", order); split("", verdicts); split("", misses)
    split("", reasons); split("", errors); split("", ratioShown)
    rows = 0
    status = wall = ""
    row = ""
}

/^== / { flush(); reset(); program = $2; programs++; next }
/^-- wall time [0-9.]+ s$/ { wall = $4; total += wall; timed++; next }
/^!! failed/ { status = substr($0, 4); next }
# A program's whole JSON, appended after its console output, repeats what the console said.
/^-- json of / { inJson = 1; next }
/^-- end of json/ { inJson = 0; next }
inJson { next }

# JSON output.
/^ *"name": "/ {
    name = $0
    sub(/^[^:]*: "/, "", name)
    sub(/",?$/, "", name)
    row = rowOf(name)
    next
}
/^ *"label": "/ {
    label = $0
    sub(/^[^:]*: "/, "", label)
    sub(/",?$/, "", label)
    if (row != "") readLabel(row, label)
    next
}
/^ *"error_message": "/ {
    if (row != "") {
        label = $0
        sub(/^[^:]*: "/, "", label)
        sub(/",?$/, "", label)
        addTo(errors, row, "error: " label)
    }
    next
}
/^ *"[^"]+": [^"{\[]/ {
    if (row == "") next
    key = $0
    sub(/^ *"/, "", key)
    sub(/".*/, "", key)
    value = $0
    sub(/^[^:]*: */, "", value)
    sub(/,$/, "", value)
    readCounter(row, key, value)
    next
}

# Console output: the row's name (which may hold ", ") up to its padding, then its times and
# iterations, its counters as name=value, and its label.
/^[^ {}\[\]"-]/ {
    name = $0
    sub(/  +.*/, "", name)
    rest = substr($0, length(name) + 1)
    if (rest ~ /^ +ERROR OCCURRED/) {
        row = rowOf(name)
        if (row != "") {
            sub(/^ +/, "", rest)
            addTo(errors, row, rest)
        }
        next
    }
    n = split(rest, token, " ")
    if (n < 5 || token[1] !~ /^[0-9]/ || token[3] !~ /^[0-9]/ || token[5] !~ /^[0-9]+$/) next
    row = rowOf(name)
    if (row == "") next
    i = 6
    for (; i <= n && token[i] ~ /=/; i++) {
        key = token[i]
        sub(/=.*/, "", key)
        value = token[i]
        sub(/^[^=]*=/, "", value)
        sub(/\/s$|%$/, "", value)
        readCounter(row, key, value)
    }
    label = ""
    for (; i <= n; i++) label = label (label == "" ? "" : " ") token[i]
    if (label != "") readLabel(row, label)
    row = ""
    next
}

END {
    flush()
    if (programs > 1) {
        line = "all " programs " programs"
        if (timed > 0) line = line ": " duration(total)
        line = line "; " totalMet " of " totalJudged " rows met their goals, " totalGoalless " without a goal, " totalErrors " error" (totalErrors == 1 ? "" : "s")
        if (flagged) line = line "; " flagged " program" (flagged == 1 ? "" : "s") " with no verdict"
        print line
    }
    exit (totalErrors > 0 || flagged > 0 ? 1 : 0)
}
