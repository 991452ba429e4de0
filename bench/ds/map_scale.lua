-- The Lua side of map_vs_lua.sh: a Lua 5.4 table of N number or string
-- keys with the same keys, probe order and values as ds_map_scale, and the
-- same line of figures (CPU time per operation; bytes_per_key: bytes the
-- filled table holds per key, from the collector's count).
--   lua5.4 map_scale.lua number|string N
local kind, n = arg[1], tonumber(arg[2])
local text = kind == "string"
local function key(k)
  if text then return string.format("key%d", k) end
  return k
end
local function number(i) return (i * 2654435761) & 0x3FFFFFFF end

local keys, probes, misses = {}, {}, {}
for i = 0, n - 1 do keys[i + 1] = key(number(i)) end
for j = 0, n - 1 do
  local i = (j * 7919) % n
  probes[j + 1] = key(number(i))
  misses[j + 1] = key(number(i) | 0x40000000)
end

collectgarbage("collect")
collectgarbage("stop")
local before = collectgarbage("count")
local clock = os.clock
local t = {}
local t0 = clock()
for i = 1, n do t[keys[i]] = i - 1 end
local insert = clock() - t0
local bytes = (collectgarbage("count") - before) * 1024

local function finds(which)
  local hits = 0
  local start = clock()
  for j = 1, n do
    local v = t[which[j]]
    if v then hits = hits + 1 end
  end
  return clock() - start, hits
end
local found, hits = finds(probes)
local missed, missHits = finds(misses)

t0 = clock()
for j = 1, n do t[probes[j]] = nil end
local deleted = clock() - t0
if hits ~= n or missHits ~= 0 or next(t) ~= nil then
  io.stderr:write(string.format("wrong answers: %d hits, %d misses found\n", hits, missHits))
  os.exit(1)
end
print(string.format("insert_ns=%.1f find_ns=%.1f miss_ns=%.1f delete_ns=%.1f bytes_per_key=%.1f",
  insert * 1e9 / n, found * 1e9 / n, missed * 1e9 / n, deleted * 1e9 / n, bytes / n))
