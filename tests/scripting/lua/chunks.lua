-- Precompiled chunks written by string.dump and read back by loadstring:
-- behaviour survives the round trip, and the reader names a binary string
-- "binary string" in its messages.

local function reload(f) return assert(loadstring(string.dump(f))) end

-- the header: our signature (a byte that cannot begin source text), then 51 00 08 00
local header = string.dump(function() end):sub(1, 8)
assert(header:byte(1) >= 0x80 and header:byte(1) ~= 0x1B, "signature")
assert(header:sub(5) == "\x51\0\x08\0", "header after the signature")

-- constants of every kind and size come back as they were
local long = ("xyz\0"):rep(100)
local constants = loadstring([[
  local long = ...
  return nil, true, false, 0, 63, 64, 256, -1, 1.5, -2147483648, 2147483647, 2147483648,
         2^53, -2^63, 1e300, 5e-324, 0.1, "a\0b", "", "]] .. long .. [[", long == "]] .. long .. [["
]])
local want = {constants(long)}
local got = {reload(constants)(long)}
assert(#want == 21 and #got == 21)
for i = 1, 21 do assert(got[i] == want[i], "constant " .. i) end
assert(got[18] == "a\0b" and #got[20] == 400 and got[21] == true)

-- code, nested functions, varargs, loops and debug information survive
local function sample(...)
  local acc = {}
  local function add(x) acc[#acc + 1] = x end
  for i = 1, select("#", ...) do add((select(i, ...)) | 1) end
  for k, v in pairs({a = 1}) do add(k .. v) end
  local co = coroutine.wrap(function(a) local b = coroutine.yield(a \ 2) return b << 1 end)
  add(co(9)) add(co(5))
  return table.concat(acc, ","), debug.getinfo(1, "S").source, debug.getinfo(1, "l").currentline
end
local a = {sample(4, 7, 10)}
local b = {reload(sample)(4, 7, 10)}
for i = 1, 3 do assert(a[i] == b[i], "result " .. i .. ": " .. tostring(a[i]) .. " / " .. tostring(b[i])) end
assert(a[1] == "5,7,11,a1,4,10")
local ok, msg = pcall(reload(function(first) local third = first return third + 1 end), {})
assert(not ok and msg:find("local 'third'", 1, true), msg)

-- errors inside a reloaded function still name its source and line
ok, msg = pcall(reload(function() error("boom") end))
assert(not ok and msg:find("chunks.lua:%d+: boom$"), msg)

-- -0.0 travels as the integer 0
local negativezero = loadstring("return -0.0")
assert(1 / negativezero() < 0)
assert(1 / reload(negativezero)() > 0)

-- the reader's messages
local d = string.dump(sample)
local function loaderror(s) local f, err = loadstring(s) assert(f == nil) return err end
assert(loaderror(d:sub(1, -2)) == "binary string: unexpected end in precompiled chunk")
assert(loaderror(d:sub(1, 5)) == "binary string: unexpected end in precompiled chunk")
assert(loaderror(d:sub(1, 1) .. "X" .. d:sub(3)) == "binary string: bad header in precompiled chunk")
assert(loaderror(d:sub(1, 4) .. "\x52" .. d:sub(6)) == "binary string: bad header in precompiled chunk")
local f, err = loadstring(d:sub(1, -2), "=mine")
assert(err == "mine: unexpected end in precompiled chunk", err)
-- a chunk in the standard Lua 5.1 format is not precompiled: it fails as source text
assert(loaderror("\27Lua\81\0\1\4\8\4\8\0"):find("unexpected symbol near 'char(27)'", 1, true))

-- native functions cannot be dumped
assert(not pcall(string.dump, print))

-- a precompiled file may start with a #! line
local name = os.tmpname()
local out = assert(io.open(name, "wb"))
out:write("#!/usr/bin/env ondrel-lua\n", string.dump(function() return 1 << 4 end))
out:close()
local fromfile = assert(loadfile(name))
os.remove(name)
assert(fromfile() == 16)

print("chunks: all passed")
