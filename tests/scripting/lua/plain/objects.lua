-- Metatables as objects: classes, inheritance, operators, __call, __tostring, __eq, __lt, __concat, weak tables.
local Vec = {}
Vec.__index = Vec
function Vec.new(x, y) return setmetatable({x = x, y = y}, Vec) end
function Vec.__add(a, b) return Vec.new(a.x + b.x, a.y + b.y) end
function Vec.__sub(a, b) return Vec.new(a.x - b.x, a.y - b.y) end
function Vec.__mul(a, k) return Vec.new(a.x * k, a.y * k) end
function Vec.__div(a, k) return Vec.new(a.x / k, a.y / k) end
function Vec.__mod(a, k) return Vec.new(a.x % k, a.y % k) end
function Vec.__pow(a, k) return Vec.new(a.x ^ k, a.y ^ k) end
function Vec.__unm(a) return Vec.new(-a.x, -a.y) end
function Vec.__eq(a, b) return a.x == b.x and a.y == b.y end
function Vec.__lt(a, b) return a:len() < b:len() end
function Vec.__le(a, b) return a:len() <= b:len() end
function Vec.__concat(a, b) return tostring(a) .. "&" .. tostring(b) end
function Vec.__tostring(a) return "(" .. a.x .. "," .. a.y .. ")" end
function Vec.__call(a, k) return a[k] end
function Vec:len() return math.sqrt(self.x ^ 2 + self.y ^ 2) end
local p, q = Vec.new(3, 4), Vec.new(1, 2)
print(tostring(p + q), tostring(p - q), tostring(p * 2), tostring(p / 2), tostring(p % 2), tostring(q ^ 2), tostring(-p))
print(p == Vec.new(3, 4), p ~= q, p < q, q <= p, p > q, p .. q, p("x"), p:len())
local Animal = {} Animal.__index = Animal
function Animal.new(name) return setmetatable({name = name}, Animal) end
function Animal:speak() return self.name .. " makes a sound" end
local Dog = setmetatable({}, {__index = Animal}) Dog.__index = Dog
function Dog.new(name) local d = Animal.new(name) return setmetatable(d, Dog) end
function Dog:speak() return self.name .. " barks; " .. Animal.speak(self) end
print(Dog.new("Rex"):speak(), Animal.new("Cat"):speak(), getmetatable(Dog.new("a")) == Dog)
local weak = setmetatable({}, {__mode = "k"})
weak[{}] = 1 collectgarbage() collectgarbage()
local n = 0 for _ in pairs(weak) do n = n + 1 end print("weak entries", n)
local prot = setmetatable({}, {__metatable = "locked"})
print(getmetatable(prot), pcall(setmetatable, prot, {}))
print(getmetatable("abc").__index == string, ("abc"):upper())
local log = {}
local proxy = setmetatable({}, {__index = function(_, k) log[#log + 1] = "get " .. k return 0 end,
                                __newindex = function(_, k, v) log[#log + 1] = "set " .. k .. "=" .. v end})
proxy.a = proxy.b + 1 print(table.concat(log, "; "))
print(collectgarbage("count") > 0, type(collectgarbage("step")), collectgarbage("collect"))
