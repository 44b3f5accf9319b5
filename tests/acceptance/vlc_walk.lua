--[[ A VLC interface that does what a user does in VLC's playlist: waits for
the media servers that VLC's own UPnP discovery lists, opens the one whose
name begins with KIV_VLC_SERVER, opens the containers of KIV_VLC_PATH (titles
separated by "/") one after the other, and plays the item that the path ends
with until it ends or KIV_VLC_SECONDS have passed; then it quits VLC. It
prints, a line each, tab-separated:
  server  NAME                         each server VLC lists
  open    TITLE  CHILD|CHILD|...       what each container opened holds
  playing TITLE  URI  UPTIME_MS        when the item's first sound or picture came out
  played  TITLE  SECONDS  AUDIO  VIDEO  the input time reached, the blocks decoded
  failed  WHAT                         and quits at once
UPTIME_MS is on the clock of /proc/uptime, as the suite's own times.
VLC finds it among the interfaces of its user folder
(~/.local/share/vlc/lua/intf/). Run as:
  vlc -I luaintf --lua-intf vlc_walk --services-discovery upnp --play-and-stop
      --no-playlist-autostart ...
so that an opened container plays none of its children and a played item
none after it. --]]

local server_prefix = os.getenv("KIV_VLC_SERVER") or "Kiv: "
local path = os.getenv("KIV_VLC_PATH") or ""
local seconds = tonumber(os.getenv("KIV_VLC_SECONDS") or "10")
local wait_seconds = tonumber(os.getenv("KIV_VLC_WAIT") or "30")

local function say(...)
  io.stdout:write(table.concat({...}, "\t"), "\n")
  io.stdout:flush()
end

local function uptime_ms()
  local f = io.open("/proc/uptime")
  if not f then return -1 end
  local up = f:read("*n")
  f:close()
  return math.floor(up * 1000)
end

local function sleep_ms(ms) vlc.misc.mwait(vlc.misc.mdate() + ms * 1000) end


local function finish(failure)
  if failure then say("failed", failure) end
  vlc.playlist.stop()
  vlc.misc.quit()
end

local function find(node, test)
  if not node then return nil end
  if test(node) then return node end
  for _, child in ipairs(node.children or {}) do
    local found = find(child, test)
    if found then return found end
  end
  return nil
end

local function by_id(id)
  return find(vlc.playlist.get("root"), function(n) return n.id == id end)
end

-- Polls test() every 100 ms until it gives a value or the time is up.
local function poll(limit_ms, test)
  local deadline = vlc.misc.mdate() + limit_ms * 1000
  while vlc.misc.mdate() < deadline do
    local value = test()
    if value then return value end
    sleep_ms(100)
  end
  return nil
end

local function names(node)
  local list = {}
  for _, child in ipairs(node.children or {}) do table.insert(list, child.name) end
  return table.concat(list, "|")
end

-- 1. The servers that VLC's discovery lists: the entries of its discovery
-- nodes (the children of the playlist's root) that lead to a UPnP server.
local listed = {}
local server = poll(wait_seconds * 1000, function()
  local hit = nil
  for _, sd in ipairs(vlc.playlist.get("root").children or {}) do
    for _, n in ipairs(sd.children or {}) do
      if n.path and string.sub(n.path, 1, 7) == "upnp://" then
        if not listed[n.id] then
          listed[n.id] = true
          say("server", n.name)
        end
        if string.sub(n.name, 1, #server_prefix) == server_prefix then hit = hit or n end
      end
    end
  end
  return hit
end)
if not server then return finish("no server named '" .. server_prefix .. "...' within " .. wait_seconds .. " s") end

-- 2. Each container of the path, opened as a user opens it.
local node = server
local title = server.name
for step in string.gmatch(path, "[^/]+") do
  if #(node.children or {}) == 0 then
    local id = node.id
    vlc.playlist.gotoitem(id)
    node = poll(30000, function()
      local n = by_id(id)
      if n and #(n.children or {}) > 0 then return n end
      return nil
    end)
    vlc.playlist.stop()
    if not node then return finish("'" .. title .. "' opened to nothing within 30 s") end
  end
  say("open", title, names(node))
  local nextnode = nil
  for _, child in ipairs(node.children) do
    if child.name == step then nextnode = child break end
  end
  if not nextnode then return finish("no '" .. step .. "' in '" .. title .. "'") end
  node = nextnode
  title = step
end

-- 3. The item at the end of the path, played.
local item_id = node.id
vlc.playlist.gotoitem(item_id)
local reached, audio, video, shown = 0, 0, 0, false
local deadline = vlc.misc.mdate() + seconds * 1000000
while vlc.misc.mdate() < deadline do
  local input = vlc.object.input()
  if input then
    -- In microseconds.
    local t = (vlc.var.get(input, "time") or 0) / 1000000
    if t > reached then reached = t end
    local item = vlc.input.item()
    local stats = item and item:stats()
    if stats then
      audio = math.max(audio, stats.decoded_audio or 0)
      video = math.max(video, stats.decoded_video or 0)
    end
    if not shown and (audio > 0 or video > 0) then
      shown = true
      say("playing", title, item and item:uri() or "", uptime_ms())
    end
  elseif shown then
    -- Played to its end (and stopped there).
    break
  end
  sleep_ms(100)
end
say("played", title, string.format("%.1f", reached), audio, video)
finish()
