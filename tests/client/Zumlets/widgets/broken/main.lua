-- Does not parse.
function getContent(url, f
  return f:buildZumletContentList()
end
