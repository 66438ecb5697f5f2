-- The test driver script: a driver for the script test device of the
-- scanner model (tests/scanners/sim/ScriptDevice.hpp), written against the
-- scripted driver's interface as a real driver script would be. The build
-- compiles it with ondrel-luac into GLTest.bundle/Contents/Resources/GL.vxr.
--
-- The device: vendor 0x1209, product 0x5C70 + sensor (plain, CCIS, JPEG).
-- Vendor requests: START (out 1, a 10-byte window), CHECK (in 2, the page's
-- next condition), STATUS (in 3: 0, sheets, button bytes waiting, sensor),
-- ABORT (out 4), EJECT (out 5). A condition of 0xEE is a fault this driver
-- does not know: it raises a Lua error.
--
-- Pages: gray or colour, simplex or duplex. The plain sensor delivers raw
-- lines with a dark offset per sample, taken off by shading with the tables
-- of a calibration page (run before the first scan that needs it); its
-- duplex lines hold both halves with colour channels 0 and 2 exchanged. The
-- CCIS sensor delivers its three-segment layout, the back mirrored; the JPEG
-- sensor a JPEG per side. Each page is read in two halves with a CHECK
-- between them.

local usb = velt.usb
local status = velt.usb.status

local VENDOR = 0x1209
local PRODUCT = 0x5C70
local SENSORS = { [0] = "plain", [1] = "ccis", [2] = "jpeg" }

local START, CHECK, STATUS, ABORT, EJECT = 1, 2, 3, 4, 5
local TO_DEVICE, FROM_DEVICE = 0x40, 0xC0
local FAULT = 0xEE
local READ_PIECE = 65536
local CALIBRATION_LINES = 20
local SHADING_DIVISOR = 16384

local device = nil     -- the open device's number
local sensor = nil     -- "plain", "ccis" or "jpeg"
local cancelled = false
local fed = nil        -- the window of the sheet START fed, for readData

-- ---- options ------------------------------------------------------------

local Option = {}
Option.__index = Option

local function option(fields)
  fields.value = fields.value or fields.default
  return setmetatable(fields, Option)
end

function Option:getValue() return self.value end
function Option:getMin() return self.min end
function Option:getMax() return self.max end
function Option:getQuant() return self.quant end
function Option:getDefault() return self.default end
function Option:setValue(v)
  if v < self.min then v = self.min elseif v > self.max then v = self.max end
  self.value = v
end
function Option:setValueToDefault() self.value = self.default end
-- Choices, counted from 0.
function Option:numberChoices() return #self.titles end
function Option:titleOfChoice(i) return self.titles[i + 1] end
function Option:choosen() return self.value end
function Option:choose(i)
  if i >= 0 and i < #self.titles then self.value = i end
end
-- Tables of 256 entries.
function Option:getLength() return #self.table end
function Option:getTable() return self.table end

local function gammaTable()
  local t = {}
  for i = 1, 256 do t[i] = i - 1 end
  return option { min = 0, max = 255, default = 0, table = t }
end

resolution = option { min = 50, max = 600, quant = 50, default = 100 }
brightness = option { min = -100, max = 100, quant = 1, default = 0 }
contrast = option { min = -100, max = 100, quant = 1, default = 0 }
tl_x = option { min = 0, max = 215.9, quant = 0, default = 0 }
tl_y = option { min = 0, max = 355.6, quant = 0, default = 0 }
br_x = option { min = 0, max = 215.9, quant = 0, default = 215.9 }
br_y = option { min = 0, max = 355.6, quant = 0, default = 279.4 }
mode = option { titles = { "Gray", "Color" }, default = 0 }
source = option { titles = { "ADF Front", "ADF Duplex" }, default = 0 }
gamma_table = gammaTable()
red_gamma_table = gammaTable()
green_gamma_table = gammaTable()
blue_gamma_table = gammaTable()
overscan_top = option { min = 0, max = 4, quant = 0, default = 0 }
overscan_bottom = option { min = 0, max = 6, quant = 0, default = 0 }
background_lines = option { min = 0, max = 50, quant = 1, default = 0 }

-- ---- the device -----------------------------------------------------------

local function le16(n)
  return string.char(n % 256, math.floor(n / 256) % 256)
end

local function deviceStatus()
  local st, answer = usb.control_msg(device, FROM_DEVICE, STATUS, 0, 0, string.rep("\0", 4))
  if st ~= status.good then return nil end
  return { sheets = answer:byte(2), buttons = answer:byte(3) }
end

-- The next condition of the running page; a fault raises a Lua error.
local function check()
  local st, answer = usb.control_msg(device, FROM_DEVICE, CHECK, 0, 0, "\0")
  if st ~= status.good then return st end
  local condition = answer:byte(1)
  if condition == FAULT then
    error(string.format("the scanner reports fault 0x%02X", condition))
  end
  return condition
end

local function start(kind, w)
  local window = string.char(kind, w.channels, w.duplex and 1 or 0, 0)
    .. le16(w.resolution) .. le16(w.width) .. le16(w.height)
  local st = usb.control_msg(device, TO_DEVICE, START, 0, 0, window)
  if st ~= status.good then return st end
  return check()
end

-- Reads n bytes: the data and the status.
local function read(n)
  local pieces, got = {}, 0
  while got < n do
    local st, data = usb.read_bulk(device, math.min(READ_PIECE, n - got))
    if st ~= status.good then return table.concat(pieces), st end
    if #data == 0 then return table.concat(pieces), status.io_error end
    pieces[#pieces + 1] = data
    got = got + #data
  end
  return table.concat(pieces), status.good
end

-- ---- pages ------------------------------------------------------------------

local function cisWidth(dpi)
  return dpi == 300 and 2554 or 5107
end

local function cisSegmentPixels(dpi)
  return dpi == 300 and 936 or 1872
end

-- The window the options describe.
local function window()
  local w = {
    resolution = resolution.value,
    channels = mode.value == 1 and 3 or 1,
    duplex = source.value == 1,
  }
  local dpi = w.resolution
  if sensor == "ccis" then
    w.width = cisWidth(dpi)
  else
    w.width = math.floor((br_x.value - tl_x.value) * dpi / 25.4 + 0.5)
  end
  w.height = math.floor((br_y.value - tl_y.value) * dpi / 25.4 + 0.5)
  w.stride = w.width * w.channels
  w.sides = w.duplex and 2 or 1
  return w
end

-- The plain sensor's raw line: both halves for duplex.
local function rawSamples(w)
  return w.stride * w.sides
end

local function calibrationKey(samples)
  return "GLTest calibration " .. samples
end

local function calibrationFor(w)
  if sensor ~= "plain" then return status.good end
  local samples = rawSamples(w)
  local page = { resolution = w.resolution, channels = 1, duplex = false, width = samples,
                 height = CALIBRATION_LINES }
  local st = start(1, page)
  if st ~= status.good then return st end
  scanPushRawDataPrepare(w.resolution, 16, samples, CALIBRATION_LINES, false, true)
  scanAddCalibrationFilter(samples * 2, calibrationKey(samples))
  scanAddEndianessFilter(samples * 2, 1)  -- the device sends little-endian samples
  local data, read_status = read(samples * 2 * CALIBRATION_LINES)
  scanPushRawData(data)
  scanPushRawDataFinalize(read_status)
  return read_status
end

local function calibrated(w)
  if sensor ~= "plain" then return true end
  return (loadCalibrationData(calibrationKey(rawSamples(w))))
end

local function addGamma(w)
  if w.channels == 3 then
    scanAddGammaFilter(w.stride, 24, red_gamma_table.table, green_gamma_table.table, blue_gamma_table.table)
  else
    scanAddGammaFilter(w.stride, 8, gamma_table.table)
  end
end

-- Reads `lines` lines of `length` bytes in two halves with the mid-page check
-- between them, pushing them unsided; answers the page's status.
local function pushHalves(length, lines)
  local first = math.floor(lines / 2)
  local data, st = read(length * first)
  scanPushRawData(data)
  if st ~= status.good then return st end
  local condition = check()
  if condition ~= status.good then return condition end
  data, st = read(length * (lines - first))
  scanPushRawData(data)
  return st
end

local function readPlain(w)
  addGamma(w)
  if w.duplex then
    local colour = w.channels == 3
    scanAddHalfLineDuplexFilter(2 * w.stride, 8, colour, false, colour)
  end
  local samples = rawSamples(w)
  local found, table = loadCalibrationData(calibrationKey(samples))
  scanAddShadingFilter(samples, SHADING_DIVISOR, 1, 8, found and table or nil)
  return pushHalves(samples, w.height)
end

local function readCcis(w)
  addGamma(w)
  scanAddCCisPackFilter(w.stride, w.channels == 3, w.resolution, false, false, true)
  local length = w.channels * cisSegmentPixels(w.resolution) * w.sides * 3
  return pushHalves(length, w.height)
end

local function readJpeg(w)
  addGamma(w)
  if w.duplex then
    scanAddLineCropFilter(0, w.stride, 0)
    scanAddLineCropFilter(0, w.stride, 1)
  end
  scanAddJpegFilter()
  for side = 0, w.sides - 1 do
    local header, st = read(4)
    if st ~= status.good then return st end
    local a, b, c, d = header:byte(1, 4)
    local data
    data, st = read(a + b * 256 + c * 65536 + d * 16777216)
    scanPushRawData(data, side == 1)
    if st ~= status.good then return st end
    if side == 0 then
      local condition = check()
      if condition ~= status.good then return condition end
    end
  end
  return status.good
end

-- ---- what the back-end calls -------------------------------------------------

function scanForAndOpenScanner()
  usb.init()
  for number, name in pairs(SENSORS) do
    local found = nil
    usb.find_devices(VENDOR, PRODUCT + number, function(device_name)
      found = found or device_name
      return status.good
    end)
    if found then
      local st, dn = usb.open(found)
      if st == status.good then
        device, sensor = dn, name
        return true
      end
    end
  end
  return false
end

function closeScanner()
  if device then usb.close(device) end
  device, sensor = nil, nil
end

function getDeviceVendor() return "Ondrel" end
function getDeviceModel() return sensor and ("Script Test " .. sensor) or nil end
function getInfo()
  if not device then return nil end
  return "vendor: Ondrel\nmodel: Script Test\nsensor: " .. sensor
end

function getMessage()
  if not device then return nil end
  local s = deviceStatus()
  if not s then return nil end
  if s.buttons == 0 then return "" end
  local st, data = usb.read_int(device, 1)
  if st ~= status.good or #data == 0 then return "" end
  return "button " .. data:byte(1)
end

function sideAlignedADF() return false end
function needsCalibration() return device ~= nil and not calibrated(window()) end
function isCalibrated() return device == nil or calibrated(window()) end

function calibrate()
  if not device then return status.io_error end
  return calibrationFor(window())
end

function checkMedia()
  if not device then return status.io_error end
  local s = deviceStatus()
  if not s then return status.io_error end
  return s.sheets > 0 and status.good or status.no_docs
end

function flushMedia()
  if device then usb.control_msg(device, TO_DEVICE, EJECT, 0, 0, "") end
end

function cancelScan()
  cancelled = true
end

-- Feeds a sheet: the first of a scan, or the next one (continuing).
function startScan(continuing)
  if not device then return status.io_error end
  if not continuing then cancelled = false end
  if cancelled then return status.cancelled end
  local w = window()
  if w.width < 1 or w.height < 1 then return status.invalid end
  if not continuing and not calibrated(w) then
    local st = calibrationFor(w)
    if st ~= status.good then return st end
  end
  fed = w
  return start(0, w)
end

function readData()
  local w = fed
  fed = nil
  if not w then return status.invalid end
  if cancelled then
    usb.control_msg(device, TO_DEVICE, ABORT, 0, 0, "")
    return status.cancelled
  end
  scanPushRawDataPrepare(w.resolution, 8 * w.channels, w.width, w.height, w.duplex)
  local st
  if sensor == "ccis" then
    st = readCcis(w)
  elseif sensor == "jpeg" then
    st = readJpeg(w)
  else
    st = readPlain(w)
  end
  scanPushRawDataFinalize(st)
  return st
end
