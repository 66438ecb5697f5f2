-- PDF.vxr: the page script of PDF import and of appending to PDF files.
--
-- Reads the structure of a PDF file: its cross-reference sections (classic
-- tables and streams, hybrid files, /Prev chains), its objects (also those in
-- object streams), the trailer, the catalog and the page tree. The host calls
--   pdfOpen(input)      input: an "istream" object or a path; the document
--   pdfInfo(doc)        reads the page tree
--   pdfPages(doc)       the page count
--   pdfRasterize(doc, page, dpi, ...)
--                       false: the system renderer draws every page
--   pdfPrepAppend(doc)  offset of the last cross-reference section, highest
--                       object number, page tree object, page count
--   pdfCatalogText(doc) the text of the catalog dictionary when it lies in an
--                       object stream (decoded); nil for an uncompressed one
--   pdfClose(doc)
-- Damage raises an error with a message. Every walk is bounded by the file:
-- no offset, count, length or chain read from it can make the script loop,
-- read past the file or hold much more than the file in memory. Encrypted
-- files are refused.

local Kanlo = require "Kanlo"

local byte, char, find, sub = string.byte, string.char, string.find, string.sub
local floor = math.floor

-- Text of one object is read in windows that grow up to this size; a larger
-- object is taken for damage.
local MAX_OBJECT_TEXT = 32 * 1024 * 1024
-- Cross-reference and object streams, before and after decoding, are
-- read up to this size.
local MAX_STREAM_BYTES = 64 * 1024 * 1024
-- Deeper nesting of arrays and dictionaries is damage, not data.
local MAX_DEPTH = 100
-- The last startxref lies in the file's tail.
local TAIL_BYTES = 4096

local WHITE = "[%z\t\n\f\r ]"
local REGULAR_RUN = "^[^%z\t\n\f\r %(%)<>%[%]{}/%%]+"
local NAME_RUN = "^[^%z\t\n\f\r %(%)<>%[%]{}/%%]*"

-- Marks values: dictionaries, arrays, references and strings are tables with
-- these metatables; names are Lua strings, null is NULL.
local Dict, Array, Ref, String = {}, {}, {}, {}
local NULL = setmetatable({}, {__tostring = function() return "null" end})
-- Raised when a window of text ended inside an object: read more and retry.
local INCOMPLETE = {}

local function isa(value, kind)
  return type(value) == "table" and getmetatable(value) == kind
end

local function isCount(value)
  return type(value) == "number" and value >= 0 and value == floor(value) and value < 2 ^ 53
end

------------------------------------------------------------------------------
-- The file

local Source = {}
Source.__index = Source

local function openSource(input)
  local source = setmetatable({}, Source)
  if type(input) == "string" then
    local file, message = io.open(input, "rb")
    if not file then
      error("cannot open " .. input .. ": " .. tostring(message), 0)
    end
    source.file, source.ownFile = file, true
  elseif type(input) == "userdata" then
    source.file = input
  else
    error("pdfOpen needs an istream or a path", 0)
  end
  source.size = source.file:seek("end", 0)
  if not isCount(source.size) then
    source:close()
    error("cannot find the size of the input", 0)
  end
  return source
end

-- At most `count` bytes from `offset`; fewer at the end of the file.
function Source:read(offset, count)
  if offset >= self.size or count <= 0 then
    return ""
  end
  if count > self.size - offset then
    count = self.size - offset
  end
  self.file:seek("set", offset)
  return self.file:read(count) or ""
end

function Source:close()
  if self.ownFile then
    self.file:close()
  end
  self.file = nil
end

-- Offset of the first `word` at or after `from`, or nil.
function Source:find(from, word)
  local chunk = 65536
  while from < self.size do
    local text = self:read(from, chunk + #word)
    local at = find(text, word, 1, true)
    if at then
      return from + at - 1
    end
    from = from + chunk
  end
  return nil
end

------------------------------------------------------------------------------
-- Objects as text

local Parser = {}
Parser.__index = Parser

-- `complete`: the text holds all there is (an object stream); otherwise it is
-- a window of the file that may end inside an object.
local function newParser(text, complete)
  return setmetatable({s = text, complete = complete}, Parser)
end

function Parser:short()
  if self.complete then
    error("truncated object", 0)
  end
  error(INCOMPLETE, 0)
end

-- The next token at or after i past white space and comments; nil at the end.
function Parser:next(i)
  local s = self.s
  while true do
    i = find(s, "[^%z\t\n\f\r ]", i)
    if not i or byte(s, i) ~= 37 then
      return i
    end
    i = find(s, "[\r\n]", i)
    if not i then
      return nil
    end
  end
end

function Parser:need(i)
  local j = self:next(i)
  if not j then
    self:short()
  end
  return j
end

-- A run of regular characters at i; the window must not end inside it.
function Parser:run(i, pattern)
  local _, e = find(self.s, pattern, i)
  e = e or i - 1
  if e == #self.s and not self.complete then
    self:short()
  end
  return sub(self.s, i, e), e + 1
end

local function decodeName(raw)
  return (raw:gsub("#(%x%x)", function(hex) return char(tonumber(hex, 16)) end))
end

local function numberOf(token)
  if find(token, "^[+-]?%d*%.?%d*$") and find(token, "%d") then
    return tonumber(token)
  end
  return nil
end

-- "n g R" at i, where n was just read: the index after it, or nil.
function Parser:referenceAfter(i)
  local s = self.s
  local j = self:next(i)
  if not j then
    if not self.complete then self:short() end
    return nil
  end
  local _, e = find(s, "^%d+", j)
  if not e then
    return nil
  end
  if e == #s and not self.complete then
    self:short()
  end
  local generation = tonumber(sub(s, j, e))
  local k = self:next(e + 1)
  if not k then
    if not self.complete then self:short() end
    return nil
  end
  if byte(s, k) ~= 82 then -- R
    return nil
  end
  if k == #s and not self.complete then
    self:short()
  end
  if k < #s and not find(s, "^[%z\t\n\f\r %(%)<>%[%]{}/%%]", k + 1) then
    return nil
  end
  return k + 1, generation
end

function Parser:value(i, depth)
  if depth > MAX_DEPTH then
    error("objects nested too deeply", 0)
  end
  local s = self.s
  i = self:need(i)
  local c = byte(s, i)
  if c == 47 then -- /Name
    local raw, after = self:run(i + 1, NAME_RUN)
    return decodeName(raw), after
  elseif c == 60 then -- << dictionary >> or <hex string>
    if i == #s then self:short() end
    if byte(s, i + 1) == 60 then
      return self:dictionary(i + 2, depth)
    end
    local e = find(s, ">", i + 1, true)
    if not e then self:short() end
    local hex = sub(s, i + 1, e - 1):gsub(WHITE, "")
    if find(hex, "%X") then
      error("bad hexadecimal string", 0)
    end
    if #hex % 2 == 1 then hex = hex .. "0" end
    return setmetatable({value = hex:gsub("%x%x", function(h) return char(tonumber(h, 16)) end)}, String), e + 1
  elseif c == 91 then -- [ array ]
    local array = setmetatable({n = 0}, Array)
    i = i + 1
    while true do
      i = self:need(i)
      if byte(s, i) == 93 then
        return array, i + 1
      end
      local item
      item, i = self:value(i, depth + 1)
      array.n = array.n + 1
      array[array.n] = item
    end
  elseif c == 40 then -- (literal string), kept as written
    local level, j = 1, i + 1
    while true do
      j = find(s, "[()\\]", j)
      if not j then self:short() end
      local d = byte(s, j)
      if d == 92 then
        j = j + 2
      else
        level = level + (d == 40 and 1 or -1)
        if level == 0 then
          return setmetatable({value = sub(s, i + 1, j - 1)}, String), j + 1
        end
        j = j + 1
      end
    end
  elseif c == 41 or c == 62 or c == 93 or c == 123 or c == 125 then
    error("unexpected '" .. char(c) .. "'", 0)
  end
  local token, after = self:run(i, REGULAR_RUN)
  local number = numberOf(token)
  if number then
    if isCount(number) then
      local afterRef, generation = self:referenceAfter(after)
      if afterRef then
        return setmetatable({num = number, gen = generation}, Ref), afterRef
      end
    end
    return number, after
  elseif token == "true" then
    return true, after
  elseif token == "false" then
    return false, after
  elseif token == "null" then
    return NULL, after
  end
  error("unexpected keyword '" .. token .. "'", 0)
end

function Parser:dictionary(i, depth)
  local s = self.s
  local dict = setmetatable({}, Dict)
  while true do
    i = self:need(i)
    if byte(s, i) == 62 then
      if i == #s then self:short() end
      if byte(s, i + 1) ~= 62 then
        error("unexpected '>'", 0)
      end
      return dict, i + 2
    end
    local key, value
    key, i = self:value(i, depth + 1)
    if type(key) ~= "string" then
      error("dictionary key is not a name", 0)
    end
    value, i = self:value(i, depth + 1)
    if value ~= NULL then
      dict[key] = value
    end
  end
end

-- "n g obj" value ["stream" EOL] at the start of the text.
function Parser:indirect()
  local s = self.s
  local _, e, num = find(s, "^" .. WHITE .. "*(%d+)" .. WHITE .. "+%d+" .. WHITE .. "+obj", 1)
  if not e then
    error("no object here", 0)
  end
  local value, i = self:value(e + 1, 0)
  local object = {num = tonumber(num), value = value}
  local j = self:need(i)
  if find(s, "^stream", j) then
    j = j + 6
    if j > #s then self:short() end
    if byte(s, j) == 13 then
      j = j + 1
      if j > #s then self:short() end
    end
    if byte(s, j) == 10 then
      j = j + 1
    end
    object.streamStart = j
  end
  return object
end

-- Parses what `parse` reads from a parser over the file at `offset`, growing
-- the window until the text holds it all.
local function parseAt(doc, offset, parse)
  local size = 4096
  while true do
    local text = doc.source:read(offset, size)
    local parser = newParser(text, #text < size)
    local ok, result, after = pcall(parse, parser)
    if ok then
      return result, after
    end
    if result ~= INCOMPLETE then
      error((type(result) == "string" and result or "damaged object") .. " at offset " .. offset, 0)
    end
    if size >= MAX_OBJECT_TEXT then
      error("object at offset " .. offset .. " is larger than " .. MAX_OBJECT_TEXT .. " bytes", 0)
    end
    size = math.min(size * 4, MAX_OBJECT_TEXT)
  end
end

------------------------------------------------------------------------------
-- Objects

local getObject

local function resolve(doc, value)
  if isa(value, Ref) then
    value = getObject(doc, value.num)
    if isa(value, Ref) then
      return nil -- an object that is only a reference is damage: null
    end
  end
  return value
end

-- The indirect object at `offset`, remembering where its stream data start.
local function objectAt(doc, offset)
  local object = parseAt(doc, offset, function(parser) return parser:indirect() end)
  if object.streamStart then
    if not isa(object.value, Dict) then
      error("stream without a dictionary at offset " .. offset, 0)
    end
    doc.streamStarts[object.value] = offset + object.streamStart - 1
  end
  return object
end

-- The raw bytes of a stream. A /Length that does not lead to "endstream"
-- gives way to the first "endstream" after the data.
local function streamData(doc, dict)
  local start = doc.streamStarts[dict]
  if not start then
    error("not a stream", 0)
  end
  local source = doc.source
  local length = resolve(doc, dict.Length)
  if isCount(length) and length <= source.size - start and length <= MAX_STREAM_BYTES then
    local after = source:read(start + length, 32)
    if find(after, "^" .. WHITE .. "*endstream") then
      return source:read(start, length)
    end
  end
  local stop = source:find(start, "endstream")
  if not stop then
    error("stream at offset " .. start .. " has no end", 0)
  end
  if stop - start > MAX_STREAM_BYTES then
    error("stream at offset " .. start .. " is larger than " .. MAX_STREAM_BYTES .. " bytes", 0)
  end
  local data = source:read(start, stop - start)
  return (data:gsub("\r?\n?$", "", 1))
end

local function parameter(parms, key, default, largest)
  local value = parms and parms[key]
  if value == nil then
    return default
  end
  if not isCount(value) or value < 1 or value > largest then
    error("bad /" .. key .. " " .. tostring(value), 0)
  end
  return value
end

-- Undoes the PNG or TIFF predictor of Flate data.
local function unpredict(data, parms)
  local predictor = parms and parms.Predictor or 1
  if predictor == 1 then
    return data
  end
  local colors = parameter(parms, "Colors", 1, 32)
  local bits = parameter(parms, "BitsPerComponent", 8, 16)
  local columns = parameter(parms, "Columns", 1, 2 ^ 24)
  local rowBytes = math.ceil(colors * bits * columns / 8)
  if predictor == 2 then
    if bits ~= 8 and bits ~= 16 then
      error("TIFF predictor with " .. bits .. " bits per component", 0)
    end
    return Kanlo.unpredictPNG(data, rowBytes, -8, colors, bits)
  elseif isCount(predictor) and predictor >= 10 and predictor <= 15 then
    return Kanlo.unpredictPNG(data, rowBytes, 0, math.max(1, math.ceil(colors * bits / 8)), bits)
  end
  error("unsupported predictor " .. tostring(predictor), 0)
end

local function asList(value)
  if isa(value, Array) then
    return value, value.n
  end
  return {value}, value == nil and 0 or 1
end

-- The decoded data of a stream with no filter or FlateDecode.
local function decodeStream(doc, dict)
  local data = streamData(doc, dict)
  local filters, count = asList(resolve(doc, dict.Filter))
  local parmsList = asList(resolve(doc, dict.DecodeParms))
  for k = 1, count do
    local filter = resolve(doc, filters[k])
    if filter ~= "FlateDecode" and filter ~= "Fl" then
      error("unsupported stream filter " .. tostring(filter), 0)
    end
    data = Kanlo.zlibDecode(data, 15, MAX_STREAM_BYTES)
    if not data then
      error("damaged or oversized Flate data", 0)
    end
    local parms = resolve(doc, parmsList[k])
    data = unpredict(data, isa(parms, Dict) and parms or nil)
  end
  return data
end

local function objectStream(doc, number)
  local stream = doc.objectStreams[number]
  if stream then
    return stream
  end
  local entry = doc.xref[number]
  if not entry or not entry.offset then
    error("object stream " .. number .. " is missing", 0)
  end
  local dict = getObject(doc, number)
  if not isa(dict, Dict) or dict.Type ~= "ObjStm" or not doc.streamStarts[dict] then
    error("object " .. number .. " is not an object stream", 0)
  end
  local count, first = resolve(doc, dict.N), resolve(doc, dict.First)
  local data = decodeStream(doc, dict)
  if not isCount(count) or not isCount(first) or first > #data or count > #data / 4 then
    error("object stream " .. number .. " has a damaged header", 0)
  end
  local starts, at = {}, 1
  for _ = 1, count do
    local _, e, objectNumber, offset = find(data, "^" .. WHITE .. "*(%d+)" .. WHITE .. "+(%d+)", at)
    if not e or e > first then
      error("object stream " .. number .. " has a damaged header", 0)
    end
    objectNumber = tonumber(objectNumber)
    if starts[objectNumber] == nil then
      starts[objectNumber] = first + tonumber(offset) + 1
    end
    at = e + 1
  end
  stream = {parser = newParser(data, true), starts = starts}
  doc.objectStreams[number] = stream
  return stream
end

getObject = function(doc, number)
  local cached = doc.objects[number]
  if cached ~= nil then
    return cached ~= NULL and cached or nil
  end
  local entry = doc.xref[number]
  if not entry then
    return nil
  end
  if doc.loading[number] then
    error("object " .. number .. " depends on itself", 0)
  end
  doc.loading[number] = true
  local value
  if entry.offset then
    local object = objectAt(doc, entry.offset)
    if object.num ~= number then
      error("object " .. number .. " is not at offset " .. entry.offset, 0)
    end
    value = object.value
  else
    local stream = objectStream(doc, entry.stream)
    local start = stream.starts[number]
    if not start or start > #stream.parser.s then
      error("object " .. number .. " is missing from object stream " .. entry.stream, 0)
    end
    value = stream.parser:value(start, 0)
  end
  doc.loading[number] = nil
  doc.objects[number] = value == nil and NULL or value
  return value ~= NULL and value or nil
end

------------------------------------------------------------------------------
-- Cross-reference sections

local function setEntry(doc, number, entry)
  if doc.xref[number] == nil then
    doc.xref[number] = entry
  end
end

local function lastStartxref(source)
  local from = math.max(0, source.size - TAIL_BYTES)
  local tail = source:read(from, TAIL_BYTES)
  local offset, at = nil, 1
  while true do
    local s, e, digits = find(tail, "startxref" .. WHITE .. "+(%d+)", at)
    if not s then
      break
    end
    offset, at = tonumber(digits), e + 1
  end
  if not offset then
    error("no startxref at the end of the file", 0)
  end
  return offset
end

local function classicSection(doc, offset)
  local source = doc.source
  local head = source:read(offset, 64)
  local _, e = find(head, "^" .. WHITE .. "*xref")
  local at = offset + e
  while true do
    head = source:read(at, 128)
    local _, t = find(head, "^" .. WHITE .. "*trailer")
    if t then
      local trailer = parseAt(doc, at + t, function(parser) return parser:value(1, 0) end)
      if not isa(trailer, Dict) then
        error("trailer at offset " .. at .. " is not a dictionary", 0)
      end
      return trailer
    end
    local _, h, first, count = find(head, "^" .. WHITE .. "*(%d+)[ \t]+(%d+)[ \t]*[\r\n]")
    if not h then
      error("damaged cross-reference table at offset " .. at, 0)
    end
    first, count = tonumber(first), tonumber(count)
    local entriesAt = at + h
    -- An entry takes 20 bytes (19 in some writers' files).
    if count * 19 > source.size - entriesAt then
      error("cross-reference table at offset " .. at .. " runs past the end of the file", 0)
    end
    local block, j = source:read(entriesAt, count * 20), 1
    for k = 0, count - 1 do
      local _, e2, entryOffset, generation, kind = find(block, "^" .. WHITE .. "*(%d+) +(%d+) +([nf])", j)
      if not e2 then
        error("damaged cross-reference entry at offset " .. (entriesAt + j - 1), 0)
      end
      entryOffset = tonumber(entryOffset)
      if kind == "n" and entryOffset > 0 then
        setEntry(doc, first + k, {offset = entryOffset, gen = tonumber(generation)})
      end
      j = e2 + 1
    end
    at = entriesAt + j - 1
  end
end

local function streamSection(doc, offset)
  local object = objectAt(doc, offset)
  local dict = object.value
  if not isa(dict, Dict) or dict.Type ~= "XRef" or not object.streamStart then
    error("no cross-reference section at offset " .. offset, 0)
  end
  local widths = dict.W
  if not isa(widths, Array) or widths.n ~= 3 then
    error("cross-reference stream at offset " .. offset .. " has a damaged /W", 0)
  end
  local w1, w2, w3 = widths[1], widths[2], widths[3]
  for _, w in ipairs({w1, w2, w3}) do
    if not isCount(w) or w > 8 then
      error("cross-reference stream at offset " .. offset .. " has a damaged /W", 0)
    end
  end
  local width = w1 + w2 + w3
  local index = dict.Index
  if index == nil then
    if not isCount(dict.Size) then
      error("cross-reference stream at offset " .. offset .. " has a damaged /Size", 0)
    end
    index = {0, dict.Size, n = 2}
  elseif not isa(index, Array) or index.n % 2 ~= 0 then
    error("cross-reference stream at offset " .. offset .. " has a damaged /Index", 0)
  end
  local data = decodeStream(doc, dict)
  if width == 0 then
    return dict
  end
  local function field(at, w, default)
    if w == 0 then
      return default
    end
    local value = 0
    for k = 0, w - 1 do
      value = value * 256 + byte(data, at + k)
    end
    return value
  end
  -- Entries beyond the data are not there, whatever /Index claims.
  local at = 1
  for pair = 1, index.n, 2 do
    local first, count = index[pair], index[pair + 1]
    if not isCount(first) or not isCount(count) then
      error("cross-reference stream at offset " .. offset .. " has a damaged /Index", 0)
    end
    for k = 0, count - 1 do
      if at + width - 1 > #data then
        return dict
      end
      local kind = field(at, w1, 1)
      local second, third = field(at + w1, w2, 0), field(at + w1 + w2, w3, 0)
      if kind == 1 and second > 0 then
        setEntry(doc, first + k, {offset = second, gen = third})
      elseif kind == 2 then
        setEntry(doc, first + k, {stream = second, index = third})
      end
      at = at + width
    end
  end
  return dict
end

local function section(doc, offset)
  if offset >= doc.source.size then
    error("cross-reference offset " .. offset .. " is beyond the end of the file", 0)
  end
  if find(doc.source:read(offset, 64), "^" .. WHITE .. "*xref") then
    return classicSection(doc, offset)
  end
  return streamSection(doc, offset)
end

-- Reads every section from the newest back along /Prev; a newer entry for an
-- object hides the older ones.
local function readCrossReferences(doc)
  local offset = lastStartxref(doc.source)
  doc.startxref = offset
  local seen = {}
  while offset do
    if seen[offset] then
      error("the /Prev chain of cross-reference sections loops at offset " .. offset, 0)
    end
    seen[offset] = true
    local trailer = section(doc, offset)
    doc.trailer = doc.trailer or trailer
    -- A hybrid file lists its compressed objects in a stream beside the table.
    local hybrid = trailer.XRefStm
    if isCount(hybrid) and not seen[hybrid] then
      seen[hybrid] = true
      section(doc, hybrid)
    end
    offset = trailer.Prev
    if offset ~= nil and not isCount(offset) then
      error("damaged /Prev " .. tostring(offset), 0)
    end
  end
end

------------------------------------------------------------------------------
-- The page tree

local function pageList(doc)
  if doc.pages then
    return doc.pages
  end
  local catalog = resolve(doc, doc.trailer.Root)
  if not isa(catalog, Dict) then
    error("the document has no catalog", 0)
  end
  local root = catalog.Pages
  if not isa(root, Ref) or not isa(resolve(doc, root), Dict) then
    error("the document has no page tree", 0)
  end
  local pages, visited = {}, {[root.num] = true}
  local function walk(node, depth)
    if depth > MAX_DEPTH then
      error("page tree nested too deeply", 0)
    end
    local kids = resolve(doc, node.Kids)
    if node.Type == "Page" or (node.Type ~= "Pages" and not isa(kids, Array)) then
      pages[#pages + 1] = node
      return
    end
    if not isa(kids, Array) then
      return
    end
    for k = 1, kids.n do
      local kid = kids[k]
      -- A node reached twice (a loop, or a shared subtree) counts once.
      if not (isa(kid, Ref) and visited[kid.num]) then
        if isa(kid, Ref) then
          visited[kid.num] = true
        end
        local child = resolve(doc, kid)
        if isa(child, Dict) then
          walk(child, depth + 1)
        end
      end
    end
  end
  walk(resolve(doc, root), 0)
  doc.pages, doc.pageTree, doc.pageTreeGeneration = pages, root.num, root.gen
  return pages
end

------------------------------------------------------------------------------
-- The host's interface

function pdfOpen(input)
  local source = openSource(input)
  local doc = {source = source, xref = {}, objects = {}, loading = {}, streamStarts = {}, objectStreams = {}}
  local ok, message = pcall(function()
    if not find(source:read(0, 1024), "%PDF-", 1, true) then
      error("not a PDF file", 0)
    end
    readCrossReferences(doc)
    if doc.trailer.Encrypt ~= nil then
      error("encrypted PDF files are not supported", 0)
    end
  end)
  if not ok then
    source:close()
    error(message, 0)
  end
  return doc
end

function pdfInfo(doc)
  pageList(doc)
end

function pdfPages(doc)
  return #pageList(doc)
end

function pdfRasterize()
  return false
end

function pdfPrepAppend(doc)
  local pages = pageList(doc)
  -- The update names the old page tree by its number alone, as generation
  -- 0: a tree of another generation would drop out of the document.
  if doc.pageTreeGeneration ~= 0 then
    error("the page tree (object " .. doc.pageTree .. ") is of generation " .. tostring(doc.pageTreeGeneration) ..
      ", pages are added only to one of generation 0", 0)
  end
  local size = doc.trailer.Size
  if not isCount(size) or size < 1 or size > 2 ^ 31 then
    error("damaged /Size " .. tostring(size), 0)
  end
  -- A damaged /Size can undercount the objects the cross-reference sections
  -- list; an appended object taking the number of one of them would replace
  -- it. Numbers beyond any the update could reach cannot clash.
  local highest = size - 1
  for number in pairs(doc.xref) do
    if number > highest and number < 2 ^ 31 then
      highest = number
    end
  end
  return doc.startxref, highest, doc.pageTree, #pages
end

function pdfCatalogText(doc)
  local root = doc.trailer.Root
  local entry = isa(root, Ref) and doc.xref[root.num]
  if not entry or not entry.stream then
    return nil
  end
  if not isa(resolve(doc, root), Dict) then
    error("the document has no catalog", 0)
  end
  local stream = objectStream(doc, entry.stream)
  local start = stream.starts[root.num]
  local _, after = stream.parser:value(start, 0)
  return sub(stream.parser.s, start, after - 1)
end

function pdfClose(doc)
  if doc.source then
    doc.source:close()
    doc.source = nil
  end
end
